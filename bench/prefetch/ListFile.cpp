/*
 * Collects a list file's paths in file order, repeated ones included.
 */
#include "ListFile.h"

#include <fstream>

std::vector<std::string> LoadPathList(const std::string& fileName) {
    std::vector<std::string> paths;
    std::ifstream list(fileName);
    for (std::string line; std::getline(list, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // getline clears line before refilling it, so it can be moved from.
        if (!line.empty()) paths.push_back(std::move(line));
    }
    return paths;
}
