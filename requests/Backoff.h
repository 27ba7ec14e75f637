// Back-off and throttling rules of the place requestor: the ladder of
// minimum delays, the failures that keep their request, and the service's
// "Retry-After".
#pragma once

#include <cstdint>

#include "host/HostServices.h"

// Highest back-off step; the ladder has one entry per step from 0.
constexpr uint32_t kMaxBackoffStep = 6;
// Least pause after a kept transport failure (unreachable, timed out,
// connection lost).
constexpr uint32_t kKeptFailureDelayMs = 200000;

// Kept failures in a row after which the head request goes to the tail of
// the queue, so that one coordinate the service never answers does not hold
// up every other file. Throttling (429) does not count: it is about the
// service, not the request.
constexpr uint32_t kKeptFailuresBeforeRequeue = 3;

// The ladder's minimum delay at step (steps past the last use the last).
uint32_t BackoffMinimumDelay(uint32_t step) noexcept;

// The host statuses whose request stays queued for a retry.
bool IsKeptFailure(HRESULT status) noexcept;

// The leading unsigned number of text as strtoul reads it with base 0 and a
// 32-bit unsigned long: white space, a sign, 0x/0X hexadecimal, 0 octal,
// else decimal; a minus negates modulo 2^32; overflow gives 0xFFFFFFFF; no
// digits give 0.
uint32_t ParseRetryAfterSeconds(const char* text) noexcept;

// The integer "_statuscode" of the response properties; 0 without
// properties or without one.
uint32_t GetStatusCode(IQXValues* properties) noexcept;

// Longest pause a "Retry-After" can ask for: one hour, six times the
// ladder's top step. The header's value is outside text; an absurd one ("-1"
// reads as 4294967295 seconds) must not stop the queue for weeks.
constexpr uint32_t kMaxRetryAfterMs = 3600000;

// "Retry-After" seconds times 1000, computed in 64 bits and clamped to
// kMaxRetryAfterMs; 0 without properties or without the header.
uint32_t GetRetryAfterMs(IQXValues* properties) noexcept;
