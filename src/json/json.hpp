#pragma once
// JSON as this program speaks it: the writer with the exact escaping rules, the time
// stamps it writes, and the streaming reader of request bodies. Each lives in its own
// file; this header brings the three together for the endpoints that use them all.

#include "json/body_decoder.hpp"
#include "json/json_writer.hpp"
#include "json/timestamp.hpp"
