/*
 * Passes the crawl's contribute and rate calls to the project's repository exchange.
 */
#include "repository/repository_contributor.h"

#include "project/project.h"

void TRepositoryContributor::Contribute(TProject& project)
{
    project.Contribute();
}

void TRepositoryContributor::Rate(TProject& project, int picsFinished)
{
    project.Rate(picsFinished);
}
