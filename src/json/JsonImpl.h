// The classes behind the JSON interfaces, one header per node class. Callers
// use the unit-level functions and the interfaces of JsonIntf.h; the classes
// are visible for NodeObject() tests of a node's class and for the tests.
//
// Reading is lazy: a node read from text keeps its piece of the document
// pending until it is first used, and a node never used is written back
// exactly as it was read. Walks over a tree (writing, copying, merging,
// releasing) use explicit stacks, so the depth of a document never exhausts
// the thread's stack.
#pragma once

#include "json/JsonArray.h"
#include "json/JsonBase.h"
#include "json/JsonHash.h"
#include "json/JsonIntf.h"
#include "json/JsonMember.h"
#include "json/JsonNode.h"
#include "json/JsonObject.h"
#include "json/JsonValue.h"
