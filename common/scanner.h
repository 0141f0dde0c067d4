#pragma once

#include <cstdint>

namespace smear {

// Result of one search for a number in a text record. Positions count from 1;
// both are 0 when no number was found.
struct ScanHit {
  double value = 0.0;
  int32_t first = 0;  // where the number begins (digit, period or minus sign)
  int32_t stop = 0;   // first blank at or after `first`, or the record length
};

// Finds the next number at or after position `start` (>= 1) of the record `rec` of
// length `len` and converts it. Never fails: no number gives value 0 and positions 0.
ScanHit readaa(const char* rec, int32_t len, int32_t start);

// Collects the numbers of the record, in order, into values[0..count-1] and stores 0
// in the slot after the last one. It never writes past `capacity` (>= 1) slots: once
// only the slot for the trailing 0 is left, the scan stops. Returns the count stored.
int32_t readl(const char* rec, int32_t len, double* values, int32_t capacity);

}  // namespace smear
