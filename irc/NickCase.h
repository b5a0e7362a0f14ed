// sameNick: whether two nicks name the same user under the protocol's
// default case mapping (rfc1459: ASCII letters, and []\^ as {}|~).
// Stateless: any thread may call it.
#pragma once

#include <string>

bool sameNick(const std::string& a, const std::string& b);
