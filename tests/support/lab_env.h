#pragma once

// What the network lab tells a test through its environment (tests/lab/lab.sh).

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace LabEnv {

inline std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// A space-separated list, such as PELORIN_LAB_ROUTERS.
inline std::vector<std::string> Words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string word; in >> word;) {
        words.push_back(word);
    }
    return words;
}

// The test traces the lab's IPv6 addresses: its entry sets PELORIN_TEST_FAMILY=6.
inline bool Six() {
    return Env("PELORIN_TEST_FAMILY") == "6";
}

// The lab's variable of the traced family: NAME or NAME6.
inline std::string Lab(const std::string& name) {
    return Env((Six() ? name + "6" : name).c_str());
}

}  // namespace LabEnv
