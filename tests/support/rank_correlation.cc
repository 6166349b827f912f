/*
 * Ranks both lists and correlates the ranks. Centred ranks sum to zero, so the quotient of dot
 * products needs no means subtracted.
 */
#include "support/rank_correlation.h"

#include <algorithm>
#include <cmath>

namespace zeltora::test {
namespace {

// Centred on zero.
std::vector<double> Ranks(const std::vector<float>& values) {
  std::vector<float> sorted = values;
  std::sort(sorted.begin(), sorted.end());
  std::vector<double> ranks;
  for (const float value : values) {
    const auto [first, last] = std::equal_range(sorted.begin(), sorted.end(), value);
    // Half of the values below less the values above: 1, 2, 2, 5 give -1.5, 0, 0, 1.5.
    ranks.push_back(static_cast<double>((first - sorted.begin()) - (sorted.end() - last)) / 2);
  }
  return ranks;
}

double Dot(const std::vector<double>& a, const std::vector<double>& b) {
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) sum += a[i] * b[i];
  return sum;
}

}  // namespace

double RankCorrelation(const std::vector<float>& a, const std::vector<float>& b) {
  const std::vector<double> ranks_a = Ranks(a);
  const std::vector<double> ranks_b = Ranks(b);
  // NaN if either list has no two different values.
  return Dot(ranks_a, ranks_b) / std::sqrt(Dot(ranks_a, ranks_a) * Dot(ranks_b, ranks_b));
}

}  // namespace zeltora::test
