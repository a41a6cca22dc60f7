#pragma once

#include "crawl/crawl_scheduler.h"

// Hands the crawl's automatic contributions and ratings to the repository
// exchange of the project.
class TRepositoryContributor final : public TContributor {
public:
    void Contribute(TProject& project) override;
    void Rate(TProject& project, int picsFinished) override;
};
