// Spearman's rank correlation: how well the order of one list of values follows that of another.
#pragma once

#include <vector>

namespace zeltora::test {

// Of two lists of one length. Equal values share the mean of their ranks.
double RankCorrelation(const std::vector<float>& a, const std::vector<float>& b);

}  // namespace zeltora::test
