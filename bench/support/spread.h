#pragma once

// The median of a benchmark's rounds with its spread (the lowest and the
// highest round, and the quartiles). With an even number of rounds the median
// is the mean of the two middle values.

#include <algorithm>
#include <vector>

namespace bench {

struct Spread {
    double median = 0;
    double low = 0;
    double high = 0;
    double q1 = 0; // the rounds at a quarter and three quarters of the sorted list
    double q3 = 0;
};

// `values` must not be empty.
inline Spread spread(std::vector<double> values)
{
    std::ranges::sort(values);
    const std::size_t n = values.size();
    const double median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    return { median, values.front(), values.back(), values[n / 4], values[(3 * n) / 4] };
}

} // namespace bench
