// tokenize: splits a text into fields at a set of delimiter bytes. A run of
// k >= 2 delimiters between or after words gives k empty fields, a single
// delimiter there gives none; n delimiters before the first word give n
// empty fields, and a text of n delimiters alone gives n + 1.
// Stateless: any thread may call it.
#pragma once

#include <string>
#include <vector>

std::vector<std::string> tokenize(const std::string& text, const std::string& delimiters);
