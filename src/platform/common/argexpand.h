// Argument-vector expansion before the options are read (argexpand.cpp).
//
// Tested by tests/unit/argexpand_test.cpp.
#pragma once

#include <string>
#include <vector>

// One word of the argument vector that option reading sees.
struct ArgumentWord {
    std::string text;
    bool from_defaults;  // a word of the default options text: no shell has expanded its wildcards
};

// Word 0 (argv[0], or "quarn"), then the words of the default options text (split at blanks;
// double or single quotes keep blanks inside a word), then argv[1..argc). Nothing is expanded
// here: option reading decides which words are file names. defaults may be null.
std::vector<ArgumentWord> argument_words(int argc, char **argv, const char *defaults);

// The file names that words[first..] stand for. Every word "@name" naming a file that can be
// opened is replaced by the file's lines (a trailing carriage return dropped, empty lines
// skipped). Words holding * or ? are replaced by the matching names, but only words that came
// from the default options or from a list file: the shell has already expanded the command line's
// own words. A wildcard that matches nothing stays as it is. When empty_list is given, it tells
// whether a list file held no name (so that a caller can tell "no names given" from "a list of
// names that was empty").
std::vector<std::string> expand_file_names(const std::vector<ArgumentWord> &words, size_t first, bool *empty_list);

// The default options text split into words as argument_words splits it.
std::vector<std::string> split_words(const char *text);
