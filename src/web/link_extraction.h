#pragma once

#include <string>
#include <string_view>
#include <vector>

// The candidate addresses of a document, in this order: the base address, the
// folders above it (ParentFolders, in the base's scheme), then every distinct
// value found in the text, resolved, in the order in which each value was met
// (ScanLinkValues): an SRC or HREF attribute value or quoted text starting with
// "http://", "https://" or "www." when it ends; the addresses of srcset and
// data-srcset (in list order), data-original, data-full, data-large-file,
// another data-... attribute holding a .jpg/.jpeg address and the content of
// <meta property="og:image"> when their "=" is met. Values holding "mailto:" are
// left out, script data's "\/" is read as "/", a "#" and what follows it is cut
// off, and a value that cannot be resolved or resolves to more than 255
// characters is dropped. Values resolve against the first <base href> of the page
// that is an http or https address, wherever it stands, otherwise against base,
// the address the document was fetched from; "//host/..." takes that base's
// scheme. Values compare without regard to ASCII letter case and the first form
// met stays. Links is cleared first.
void ExtractLinks(std::string_view text, std::vector<std::string>& links, std::string_view baseAddress);

// Whether text holds one of the words as a substring, letter case exact; an
// empty word never matches. The program's adult keywords are AdultWords().
bool ContainsAdultWord(std::string_view text, const std::vector<std::string>& words);
