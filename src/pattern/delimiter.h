// Record delimiters in their option, plain and coded forms (delimiter.cpp).
//
// Tested by tests/unit/delimiter_test.cpp.
#pragma once
// Converts the first n bytes of src into the plain form in dest and stores its length.
void preprocess_delimiter(char *src, int n, char *dest, int *len);
// The end of the record that holds start: the first occurrence of the delimiter at or after start
// (after start for the one-newline delimiter) and ending before end; its first byte (outtail 0) or
// the byte after it (outtail 1); end + 1 when there is none.
unsigned char *forward_delimiter(unsigned char *start, unsigned char *end, const char *delim, int len,
                                 int outtail);
// The start of the record that holds position, going back no further than begin.
unsigned char *backward_delimiter(unsigned char *position, unsigned char *begin, const char *delim,
                                  int len, int outtail);
