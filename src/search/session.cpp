#include "search/session.h"

#include <string>

#include "core/failure.h"

namespace tessel {

namespace {

// The part of a filter's size its staging takes on several ranks (see
// MemoryBudget::staging_part): a rank's peak falls by three eighths of its
// largest filter, and the more rounds cost a rank little beside its
// exchanges (one process keeps half: 12 % faster at 15 moves).
constexpr unsigned kStagingPartOnRanks = 8;

}  // namespace

void SearchSession::set_ranks(Ranks* ranks) {
  ranks_ = ranks;
  budget_.set_staging_part(ranks != nullptr && ranks->size() > 1
                               ? kStagingPartOnRanks
                               : MemoryBudget::kDefaultStagingPart);
}

bool SearchSession::count_line() {
  ++lines_written_;
  if (lines_to_pass_ == 0) return true;
  --lines_to_pass_;
  return false;
}

void SearchSession::info(std::string_view text) {
  if (!print_info_ || !count_line()) return;
  std::string line = "INFO: ";
  line += text;
  line += '\n';
  out_ << line;
}

void SearchSession::write_line(std::string_view line) {
  if (!count_line()) return;
  if (progress_) progress_->clear();
  out_ << line;
  out_.flush();
  if (!out_) fail(kOutputFailed);
}

}  // namespace tessel
