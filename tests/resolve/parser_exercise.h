#pragma once

#include <string>

// Runs every reader of a site's answer or page on one input and checks what must hold for
// any input: no error but the Douyin parser's own two, values that are parts of the input,
// note details that are JSON again, file names without the removed characters. Returns a
// description of the first violation, or empty.
std::string ExerciseParsers(const std::string& input);
