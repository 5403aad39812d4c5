// The mutations: byte flips; insertions and deletions of the characters that
// steer the reader (brackets, quotes, backslashes, comment markers, digits,
// byte-order marks, escapes); truncations; splices of two inputs; repeats;
// re-encoding as UTF-16; and wrapping in deep nesting.
#include "Mutator.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "SharedState.h"

namespace jsonfuzz {
namespace {

// Derives each fuzz input from the corpus and a number. Make builds a private Random from the seed
// and the index, picks a corpus entry and passes it through several rounds of MutateOnce, each of
// which edits the string in place by one mutation. Make changes no member, so an index gives the
// same bytes whichever indexes were made before it. That holds only while the corpus order, the
// token table and the sequence of random draws stay the same: an added or moved draw shifts the
// choices after it.
constexpr std::array<std::string_view, 40> kTokens = {"[",
                                                      "]",
                                                      "{",
                                                      "}",
                                                      "\"",
                                                      "\\",
                                                      ",",
                                                      ":",
                                                      "/*",
                                                      "*/",
                                                      "//",
                                                      "\n",
                                                      "\r\n",
                                                      " ",
                                                      "0",
                                                      "1",
                                                      "9",
                                                      "-",
                                                      "+",
                                                      ".",
                                                      "e",
                                                      "E",
                                                      "0x",
                                                      "$",
                                                      "1e999",
                                                      "-1e-999",
                                                      "9223372036854775808",
                                                      "\xEF\xBB\xBF",
                                                      "\xFF\xFE",
                                                      "\xFE\xFF",
                                                      "\\u",
                                                      "\\ud800",
                                                      "\\u00",
                                                      "true",
                                                      "null",
                                                      "NaN",
                                                      "INF",
                                                      std::string_view("\0", 1),
                                                      "\xC3",
                                                      "\xF0\x9F\x98"};

// Scrambles 64 bits so that close values such as 1 and 2 come out far apart. Every step can be
// undone, as the multipliers are odd, so different values never give the same result; the
// wrap-around of unsigned arithmetic is part of the method.
std::uint64_t Mix(std::uint64_t value) {
    value += 0x9E3779B97F4A7C15ull;
    value = (value ^ (value >> 30)) * 0xBF58476D1CE4E5B9ull;
    value = (value ^ (value >> 27)) * 0x94D049BB133111EBull;
    return value ^ (value >> 31);
}

// A count of zero gives an empty string, which Nest relies on when it leaves all levels open.
std::string Repeat(std::string_view piece, std::size_t count) {
    std::string text;
    text.reserve(piece.size() * count);
    for (std::size_t i = 0; i < count; ++i) text += piece;
    return text;
}

std::size_t NestingDepth(Random& random) {
    // Deep ones cost the most, so they are the rarest: one nesting in a
    // thousand goes 100,000 levels deep.
    const std::size_t pick = random.Below(1000);
    // The limits are cumulative: 50% of picks give 3, 30% give 30, 15% give 300 and 4.9% give
    // 2000. A pick of 949 still means 300, 950 means 2000, and only 999 reaches the last line.
    if (pick < 500) return 3;
    if (pick < 800) return 30;
    if (pick < 950) return 300;
    if (pick < 999) return 2000;
    return 100000;
}

std::string Nest(const std::string& body, Random& random) {
    const std::size_t depth = NestingDepth(random);
    // Openers and closers pair up by position, so both tables must keep the same order. The last
    // two shapes open two levels per repeat: a depth of 30 then nests 60 levels.
    static constexpr std::array<std::string_view, 4> kOpeners = {"[", "{\"a\":", "[{\"k\":", "{\"\":["};
    static constexpr std::array<std::string_view, 4> kClosers = {"]", "}", "}]", "]}"};
    const std::size_t shape = random.Below(kOpeners.size());
    // Half the time this stays as it is and the nesting is balanced; a quarter leaves every level
    // open and a quarter closes a random number from none to all.
    std::size_t closed = depth;
    switch (random.Below(4)) {
        case 0:
            closed = 0;
            break;
        case 1:
            closed = random.Below(depth + 1);
            break;
        default:
            break;
    }
    // At the greatest depth the longest shape adds 800,000 bytes, eight for each repeat; the size
    // limit is applied only later, in Make.
    return Repeat(kOpeners[shape], depth) + body + Repeat(kClosers[shape], closed);
}

// Widens each byte by a zero byte without decoding it: "[" becomes 5B 00, or 00 5B when
// big-endian. ASCII comes out right, while the UTF-8 pair C3 A9 turns into two separate
// characters.
std::string ToUtf16(const std::string& input, bool bigEndian, bool mark) {
    std::string wide;
    if (mark) wide = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    for (char c : input) {
        if (bigEndian) wide += '\0';
        wide += c;
        if (!bigEndian) wide += '\0';
    }
    return wide;
}

}  // namespace

std::uint64_t Random::Next() {
    // The result is also the next state, so the whole sequence follows from the starting value.
    state_ = Mix(state_);
    return state_;
}

Mutator::Mutator(std::vector<std::string> corpus, std::uint64_t seed)
    : corpus_(std::move(corpus)), seed_(seed) {
    // The corpus must never be empty, because Make and MutateOnce pick entries by a random index
    // below its size.
    if (corpus_.empty()) corpus_.push_back("{}");
}

std::string Mutator::Make(std::int64_t index) const {
    // Both numbers are scrambled before they are combined. Plain XOR would let runs with nearby
    // seeds repeat one another's inputs: 1 with 2 and 4 with 7 both give 3.
    Random random(Mix(seed_) ^ Mix(static_cast<std::uint64_t>(index)));
    std::string input = corpus_[random.Below(corpus_.size())];
    // One to four rounds as a rule, and up to twelve in a quarter of the cases.
    const std::size_t rounds = 1 + random.Below(random.OneIn(4) ? 12 : 4);
    for (std::size_t i = 0; i < rounds; ++i) MutateOnce(input, random);
    // Applied after the last round, so an input may be larger in between. The cut takes the tail,
    // which in a deep nesting means the closers go first.
    if (input.size() > kMaxInputBytes) input.resize(kMaxInputBytes);
    return input;
}

void Mutator::MutateOnce(std::string& input, Random& random) const {
    const std::size_t size = input.size();
    // Gives a position from 0 to size inclusive, so an insertion can also land at the very end.
    auto at = [&](std::size_t extra = 0) { return random.Below(size + 1 + extra); };
    // The bound must equal the number of case labels. Inserting a token has two of the thirteen,
    // which makes it twice as likely as any other mutation.
    switch (random.Below(13)) {
        case 0:  // flip one bit
            // An empty input has no byte to pick, hence the test on size here and in the cases
            // below that need a character.
            if (size) input[random.Below(size)] ^= static_cast<char>(1 << random.Below(8));
            break;
        case 1:  // one byte replaced by any byte
            if (size) input[random.Below(size)] = static_cast<char>(random.Below(256));
            break;
        case 2:
        case 3:  // a token inserted
            input.insert(at(), kTokens[random.Below(kTokens.size())]);
            break;
        case 4: {  // a token replaced: find one of its characters and swap in another token
            static constexpr std::string_view kSteering = "[]{}\",:\\/*0123456789";
            if (!size) break;
            const std::size_t from = random.Below(size);
            // Searching from a random place spreads the changes over the input instead of always
            // hitting the first match; when none follows, the round changes nothing.
            const std::size_t found = input.find_first_of(kSteering, from);
            if (found == std::string::npos) break;
            input.replace(found, 1, kTokens[random.Below(kTokens.size())]);
            break;
        }
        case 5: {  // a short range deleted
            if (!size) break;
            const std::size_t from = random.Below(size);
            // Removes one to eight bytes but never past the end: from the last byte the limit is
            // 1, so exactly one goes.
            input.erase(from, 1 + random.Below(std::min<std::size_t>(8, size - from)));
            break;
        }
        case 6: {  // a steering character deleted
            static constexpr std::string_view kSteering = "[]{}\",:\\/*";
            if (!size) break;
            const std::size_t found = input.find_first_of(kSteering, random.Below(size));
            if (found != std::string::npos) input.erase(found, 1);
            break;
        }
        case 7:  // truncated
            // May leave the input empty, which later rounds must be able to take.
            input.resize(random.Below(size + 1));
            break;
        case 8: {  // spliced with another input: a head of one and a tail of the other
            const std::string& other = corpus_[random.Below(corpus_.size())];
            const std::size_t head = random.Below(size + 1);
            const std::size_t tail = random.Below(other.size() + 1);
            // Either part may be empty, and other may be the very entry this input began as.
            input = input.substr(0, head) + other.substr(tail);
            break;
        }
        case 9: {  // a range repeated in place
            if (!size) break;
            const std::size_t from = random.Below(size);
            const std::size_t length = 1 + random.Below(std::min<std::size_t>(64, size - from));
            const std::string piece = input.substr(from, length);
            // Puts one to eight copies, at most 512 bytes, in front of the original range. The
            // piece is a copy of its own, so inserting cannot disturb it.
            input.insert(from, Repeat(piece, 1 + random.Below(8)));
            break;
        }
        case 10:  // deep nesting around the input
            input = Nest(input, random);
            break;
        case 11:  // re-encoded as UTF-16, either byte order, with or without its mark
            // Acts in only a third of its draws; the rest leave the input alone. Applied twice, it
            // widens the zero bytes of the first pass as well.
            if (random.OneIn(3)) input = ToUtf16(input, random.OneIn(3), !random.OneIn(4));
            break;
        case 12: {  // another input inserted at a random place
            // Unlike the splice, this keeps both inputs whole.
            const std::string& other = corpus_[random.Below(corpus_.size())];
            input.insert(at(), other);
            break;
        }
    }
}

}  // namespace jsonfuzz
