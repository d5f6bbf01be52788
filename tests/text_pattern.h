#pragma once
// Test support: a small matcher for the shapes of log lines and other program
// output, for tests that must accept a time stamp, a thread id or an error
// text whose exact value they cannot know. Plain functions, no shared state.
//
// A pattern is literal text with placeholders in braces:
//   {n}      one or more digits          {n:6}   exactly six digits
//   {n:5+}   five or more digits         {w}     one or more non-blank bytes
//   {^C}     one or more bytes other than the single byte C, e.g. [{^]}]
//   {*}      any bytes up to the end of the line, as few as possible
//   {**}     any bytes, line ends included, as few as possible
//   {end}    the end of the text         {{      a literal '{'
// Digits and non-blank runs take as many bytes as they can (and give back
// what the rest of the pattern needs). A malformed pattern throws
// std::invalid_argument, which fails the calling test.
#include <string>
#include <vector>

namespace text_pattern {

// True when the whole of `text` has the shape of `pattern`. `fields`, when
// given, receives the text of each placeholder in order ({end} excluded).
bool matches(const std::string& text, const std::string& pattern, std::vector<std::string>* fields = nullptr);

// Number of non-overlapping places in `text` that have the shape of
// `pattern`, searching from the start.
int count(const std::string& text, const std::string& pattern);

// True when some part of `text` has the shape of `pattern`.
bool contains(const std::string& text, const std::string& pattern);

}  // namespace text_pattern
