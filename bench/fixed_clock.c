/* Preloaded into the program to make its clock read FIXED_CLOCK seconds, so that a measured
   execution is the same experiment every time. Used only for measuring, never shipped. */
#include <stdlib.h>
#include <time.h>

time_t time(time_t* out) {
    const char* fixed = getenv("FIXED_CLOCK");
    time_t now = fixed ? (time_t)strtoll(fixed, NULL, 10) : 0;
    if (out) *out = now;
    return now;
}
