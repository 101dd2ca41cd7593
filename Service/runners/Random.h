// Small random draws of the runners (start jitter, mask length).
#pragma once

namespace orva::runners {

// A whole number drawn uniformly from 0 to n-1 (0 when n < 1).
int RandomBelow(int n);

}  // namespace orva::runners
