// How deeply the elements of an HTML text nest, read from its tags without parsing. The HTML grammar's scanner
// copies its whole stack of open elements at every token, so a parse costs the product of the token count and
// the nesting depth: 47,000 nested <div>s (half a megabyte) take half a minute. The bracket guard of the adapter
// does not see this nesting, since every tag opens and closes its own angle bracket.
#pragma once

#include <string_view>

namespace korvane {

// The deepest nesting of elements in `html`: a start tag opens an element and an end tag closes the innermost
// (never below zero). Void elements (<br>, <img>, ...), self-closing tags and elements whose end tag may be left
// out (<p>, <li>, <td>, ...) are not counted, so that sloppy but ordinary pages stay shallow; comments and the
// contents of <script> and <style> are skipped. Tag names are compared without regard to ASCII case.
int max_element_depth(std::string_view html);

}  // namespace korvane
