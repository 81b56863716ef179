// The three escaping forms of the HTML fragments: HTML text and attributes, JavaScript string
// literals (placed inside HTML attributes after HTML escaping), and URL paths.
#pragma once

#include <string>
#include <string_view>

namespace vuzel {

// & ' < > " become &amp; &#39; &lt; &gt; &#34;, and NUL becomes U+FFFD; nothing else changes.
std::string HtmlEscape(std::string_view s);
// The backslash form that JSON and Go's quoted texts share for '"', '\\', \b, \f, \n, \r and \t;
// nullptr for any other character.
const char* ShortEscape(unsigned char c);
void AppendHtmlEscaped(std::string& out, std::string_view s);

// For the inside of a quoted script string: \ ' " as \\ \' \", < > & = as \u003C \u003E \u0026
// \u003D, other characters below U+0020 as \u00XX, non-printable characters above ASCII as \uXXXX
// (surrogate pairs above U+FFFF). Printable text, CJK and emoji included, stays as is.
std::string JsEscape(std::string_view s);
// JsEscape's text HTML-escaped as well, in one pass: a script string inside an HTML attribute.
void AppendJsAttrEscaped(std::string& out, std::string_view s);

// Each "/"-separated segment percent-encoded as a URL path segment (upper-case hex; letters,
// digits and - _ . ~ $ & + : = @ stay), joined with "/" again.
std::string escapeURLPath(std::string_view relPath);
void AppendURLPathEscaped(std::string& out, std::string_view relPath);

// The escaped forms without a copy when nothing changes: `s` itself, or else its escaped text,
// held in `scratch`.
std::string_view HtmlEscaped(std::string_view s, std::string& scratch);
std::string_view JsAttrEscaped(std::string_view s, std::string& scratch);
std::string_view URLPathEscaped(std::string_view relPath, std::string& scratch);

}  // namespace vuzel
