// shared-bindings/random/__init__.h: the random module's generator.
// One generator for the whole system, in initialised static data: interpreter
// restarts do not reset it. Its first draw after power-up seeds it from the
// hardware random source (the millisecond tick when that fails).
#pragma once

#include <cstdint>

void shared_modules_random_seed(uint32_t seed);
// The low n bits (1..32) of one step.
uint32_t shared_modules_random_getrandbits(uint8_t n);
// start + step * k for a uniformly drawn k with the result on the near side
// of stop; the range must hold at least one value and step must not be 0.
int64_t shared_modules_random_randrange(int64_t start, int64_t stop, int64_t step);
// [0, 1) from 23 bits of one step.
float shared_modules_random_random();
float shared_modules_random_uniform(float a, float b);
