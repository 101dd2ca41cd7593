/*
 * Each thread seeds its own Mersenne Twister once from std::random_device, so draws need no lock.
 */
#include "Service/runners/Random.h"

#include <random>

namespace orva::runners {

int RandomBelow(int n) {
  if (n < 1) return 0;
  thread_local std::mt19937 gen{std::random_device{}()};
  return std::uniform_int_distribution<int>(0, n - 1)(gen);
}

}  // namespace orva::runners
