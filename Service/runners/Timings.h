// Every wait and timeout of a runner's life, in one place. The defaults are
// the production values; tests shorten them with SetTimings and never by
// changing the defaults.
#pragma once

#include <chrono>

namespace orva::runners {

struct Timings {
  using ms = std::chrono::milliseconds;
  using ns = std::chrono::nanoseconds;

  ns checkPeriod = std::chrono::seconds(5);          // between two checks of a running application
  ms checkAnswer = ms(560);                          // answer timeout of that check
  ns unresponsiveLimit = std::chrono::seconds(10);   // summed unanswered time that ends a processing run
  int startWaits = 15;                               // checks while a start is awaited
  ns startWaitPause = std::chrono::seconds(1);       // pause before each of those checks
  ms startAnswer = ms(400);                          // answer timeout of those checks
  ms jitterMax = ms(250);                            // a start waits 0 to jitterMax-1 ms
  ns pingTimeout = std::chrono::seconds(8);          // database ping after a failed pending-work check
  ns quitBeforeDeadline = std::chrono::seconds(10);  // the quit message goes this long before the deadline
  ms idleWaitFind = ms(300);                         // input-idle wait while searching the main window
  ns findPause = ms(200);                            // pause when that wait failed
  ms idleWaitCheck = ms(500);                        // input-idle wait before the search of checkHWND
};

// The timings in force (a copy: safe from any thread).
Timings CurrentTimings();
// Replaces the timings for runs that start afterwards.
void SetTimings(const Timings& t);

}  // namespace orva::runners
