// Test-only entry points of lists/delivery_journal: the wait between tries of the delivery write
// is injected so that tests neither sleep nor depend on timing; the bounds are exposed so that
// tests build lines just beyond them.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "lists/delivery_journal.h"

namespace pellora {

// The longest line the journal accepts: well above any message the program sends, far below
// what would strain the memory at start-up.
inline constexpr size_t kDeliveryJournalMaxLine = 8u * 1024u * 1024u;

using DeliverySleep = std::function<void(std::chrono::milliseconds)>;
// Replaces the wait between tries of record_delivery; an empty function restores the real one.
void _set_delivery_sleep(DeliverySleep sleep);
// The waits between the tries, in order (one fewer than the tries).
const std::vector<std::chrono::milliseconds>& _delivery_retry_waits();

// The record of one journal line, or nothing when the line is not a well-formed record.
std::optional<DeliveryRecord> _parse_delivery_line(std::string_view line);
// The journal line of a record (without its line end).
std::string _delivery_line(const DeliveryRecord& rec);

}  // namespace pellora
