#pragma once

#include "repository_store.h"

#include <string>
#include <string_view>
#include <vector>

// The eleven categories a project may be listed under.
const std::vector<std::string>& RepositoryCategories();

// What the search page shows.
struct TSearchPage {
    std::string text;      // the search text as the user typed it
    std::string category;  // empty: every category
    int page = 1;          // from 1
    int pageSize = 10;
    bool more = false;     // another page follows
    bool failed = false;   // the search could not be made
    std::vector<TSearchResult> results;
    // Where the project links point, "plm://host:port/plm/catalog/" ("plms:" for a
    // repository reached over https): the server's own public address.
    std::string linkBase;
};

// The search page as HTML. Every text that came from a contributor or from the
// request is escaped, and every attribute is quoted.
std::string RenderSearchPage(const TSearchPage& page);

// & < > " ' as character references; control and bidirectional-override
// characters (but tab and line breaks) as spaces.
std::string HtmlEscape(std::string_view text);
// Every byte but letters, digits and -._~ as %XX, for a value in a query.
std::string QueryEscape(std::string_view text);
