// Argument-vector expansion before the options are read (argexpand.cpp).
//
// Tested by tests/unit/argexpand_test.cpp.
#pragma once

#include <string>
#include <vector>

// Builds the argument vector that option reading sees: word 0, then the words of the default
// options text (split at blanks; double or single quotes keep blanks inside a word), then
// argv[1..argc). Every word "@name" naming a file that can be opened is replaced by the file's
// lines (a trailing carriage return dropped, empty lines skipped). Words holding * or ? are
// replaced by the matching names, but only words that came from the default options or from a
// list file: the shell has already expanded the command line's own words, and a quoted pattern
// must stay as typed. A wildcard that matches nothing stays as it is. defaults may be null.
// When empty_lists is given, it receives for every list file that held no name the index in the
// result where its lines would have stood (so that a caller can tell "no names given" from "a
// list of names that was empty").
std::vector<std::string> expand_arguments(int argc, char **argv, const char *defaults,
                                          std::vector<size_t> *empty_lists = nullptr);

// The default options text split into words as expand_arguments splits it.
std::vector<std::string> split_words(const char *text);
