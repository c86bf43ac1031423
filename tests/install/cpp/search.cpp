// A program in C++ built against the installed library: the two halves, memquarn_init once and
// memquarn_search twice with the same options. Exits 0 when the searches found 2 and 1 records.
#include <quarn.h>

#include <cstring>
#include <iostream>
#include <string>
#include <vector>

int main() {
    std::string lines = "the colour red\nno match here\nthe color blue\n";
    std::vector<char> text(lines.begin(), lines.end());
    text.resize(lines.size() + QUARN_MEM_ROOM);
    std::vector<std::string> words = {"quarn", "-V0", "-1", "colour"};
    std::vector<char *> argv;
    for (auto &w : words) argv.push_back(&w[0]);
    argv.push_back(nullptr);
    EXITONERROR = 0;
    char pattern[256];
    int length = memquarn_init(static_cast<int>(words.size()), argv.data(), sizeof pattern, pattern);
    char out[256];
    int first = memquarn_search(length, pattern, static_cast<int>(lines.size()), text.data(), sizeof out, out);
    std::cout.write(out, quarn_outpointer);
    char exact[] = "blue";
    int second = memquarn_search(4, exact, static_cast<int>(lines.size()), text.data(), sizeof out, out);
    std::cout.write(out, quarn_outpointer);
    return first == 2 && second == 1 ? 0 : 1;
}
