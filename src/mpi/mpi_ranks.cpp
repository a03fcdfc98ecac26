/*
 * Carries out the MPI side of the rank interface. Each collective first agrees on sizes, then
 * moves bytes using MPI's int counts and offsets, and any count or offset past INT_MAX is refused
 * with fail(kOutOfMemory). Every method is a collective over comm_, so all ranks must call them in
 * the same order. Each transfer appends one Exchange to exchanges_, so the records follow the
 * order of the calls.
 */
#include "mpi/mpi_ranks.h"

#include <algorithm>
#include <climits>
#include <cstdint>

#include "core/failure.h"

namespace tessel {

namespace {

// MPI counts are ints: larger gatherings are refused rather than cut.
int count_of(std::uint64_t bytes) {
  if (bytes > static_cast<std::uint64_t>(INT_MAX)) fail(kOutOfMemory);
  return static_cast<int>(bytes);
}

}  // namespace

// MPI_Comm_split_type is collective, so every rank of comm_ must construct together; the
// node-local communicator serves only to count the ranks on this machine and is freed at once.
MpiRanks::MpiRanks(MPI_Comm comm) : comm_(comm) {
  MPI_Comm_rank(comm_, &rank_);
  MPI_Comm_size(comm_, &size_);
  MPI_Comm local;
  MPI_Comm_split_type(comm_, MPI_COMM_TYPE_SHARED, rank_, MPI_INFO_NULL, &local);
  MPI_Comm_size(local, &local_size_);
  MPI_Comm_free(&local);
}

std::vector<std::string> MpiRanks::all_gather(const std::string& mine) {
  // Every rank's size first, then the bytes; a total too large for one
  // gathering is found by every rank alike.
  const auto n = static_cast<unsigned long long>(mine.size());
  std::vector<unsigned long long> sizes(static_cast<std::size_t>(size_));
  MPI_Allgather(&n, 1, MPI_UNSIGNED_LONG_LONG, sizes.data(), 1, MPI_UNSIGNED_LONG_LONG, comm_);
  std::uint64_t total = 0;
  std::vector<int> counts(sizes.size()), offsets(sizes.size());
  for (std::size_t r = 0; r < sizes.size(); ++r) {
    offsets[r] = count_of(total);
    counts[r] = count_of(sizes[r]);
    total += sizes[r];
  }
  count_of(total);
  std::string all(static_cast<std::size_t>(total), '\0');
  MPI_Allgatherv(mine.data(), counts[static_cast<std::size_t>(rank_)], MPI_CHAR, all.data(),
                 counts.data(), offsets.data(), MPI_CHAR, comm_);
  // Every rank's bytes reach the size_-1 others: 100 bytes gathered over 4 ranks count as 300
  // moved.
  exchanges_.push_back({false, false, total, total * static_cast<std::uint64_t>(size_ - 1)});
  std::vector<std::string> parts;
  parts.reserve(sizes.size());
  for (std::size_t r = 0; r < sizes.size(); ++r)
    parts.push_back(all.substr(static_cast<std::size_t>(offsets[r]), sizes[r]));
  return parts;
}

void MpiRanks::share_parts(char* data, std::span<const std::uint64_t> bounds) {
  const auto n = static_cast<std::size_t>(size_);
  // Every part to every rank at once, each received in place, where MPI's
  // int counts and offsets reach it: in units of 16 bytes (the entries of a
  // level) where every bound is on one.
  constexpr std::uint64_t kUnit = 16;
  // bounds must hold size_+1 entries, part r spanning [bounds[r], bounds[r+1]); with bounds
  // {0,32,48} the counts are 2 and 1 units at offsets 0 and 2, but a single bound of 40 drops the
  // unit to one byte.
  const bool in_units =
      std::all_of(bounds.begin(), bounds.begin() + static_cast<std::ptrdiff_t>(n) + 1,
                  [](std::uint64_t b) { return b % kUnit == 0; });
  const std::uint64_t unit = in_units ? kUnit : 1;
  // Counts in 16-byte units let one gathering reach 32 GiB; past INT_MAX units the broadcast path
  // below is taken.
  if ((bounds[n] - bounds[0]) / unit <= static_cast<std::uint64_t>(INT_MAX)) {
    MPI_Datatype type = MPI_BYTE;
    if (in_units) {
      MPI_Type_contiguous(static_cast<int>(kUnit), MPI_BYTE, &type);
      MPI_Type_commit(&type);
    }
    std::vector<int> counts(n), offsets(n);
    for (std::size_t r = 0; r < n; ++r) {
      counts[r] = static_cast<int>((bounds[r + 1] - bounds[r]) / unit);
      offsets[r] = static_cast<int>((bounds[r] - bounds[0]) / unit);
    }
    // Each rank's own part already lies at data+bounds[rank], so nothing is sent separately;
    // offsets are relative to bounds[0].
    MPI_Allgatherv(MPI_IN_PLACE, 0, MPI_DATATYPE_NULL, data + bounds[0], counts.data(),
                   offsets.data(), type, comm_);
    if (in_units) MPI_Type_free(&type);
    const std::uint64_t bytes = bounds[n] - bounds[0];
    exchanges_.push_back({true, false, bytes, bytes * static_cast<std::uint64_t>(size_ - 1)});
    return;
  }
  // Else a broadcast from each rank, in pieces MPI's counts reach.
  constexpr std::uint64_t kPiece = std::uint64_t{1} << 30;
  for (int r = 0; r < size_; ++r) {
    const auto i = static_cast<std::size_t>(r);
    // Each rank is root for its own part in turn; a 2.5 GiB part goes as pieces of 1, 1 and 0.5
    // GiB.
    for (std::uint64_t at = bounds[i]; at < bounds[i + 1]; at += kPiece) {
      const std::uint64_t n = std::min(kPiece, bounds[i + 1] - at);
      MPI_Bcast(data + at, count_of(n), MPI_BYTE, r, comm_);
    }
  }
  const std::uint64_t bytes = bounds[static_cast<std::size_t>(size_)] - bounds[0];
  exchanges_.push_back({true, false, bytes, bytes * static_cast<std::uint64_t>(size_ - 1)});
}

std::vector<std::string> MpiRanks::exchange(const std::vector<std::string>& to_each) {
  const auto n = static_cast<std::size_t>(size_);
  if (to_each.size() != n) fail("ERROR: Bug found, an exchange without a part for each rank\n");
  std::vector<unsigned long long> sizes(n), received(n);
  for (std::size_t r = 0; r < n; ++r) sizes[r] = to_each[r].size();
  // Sizes go first so each rank can size in_bytes and its receive counts before the bytes move.
  MPI_Alltoall(sizes.data(), 1, MPI_UNSIGNED_LONG_LONG, received.data(), 1, MPI_UNSIGNED_LONG_LONG,
               comm_);
  std::vector<int> send_counts(n), send_offsets(n), counts(n), offsets(n);
  std::uint64_t sent_total = 0, total = 0;
  for (std::size_t r = 0; r < n; ++r) {
    send_offsets[r] = count_of(sent_total);
    send_counts[r] = count_of(sizes[r]);
    sent_total += sizes[r];
    offsets[r] = count_of(total);
    counts[r] = count_of(received[r]);
    total += received[r];
  }
  count_of(sent_total);
  count_of(total);
  std::string out_bytes;
  out_bytes.reserve(static_cast<std::size_t>(sent_total));
  // Parts are joined in rank order, matching send_offsets.
  for (const std::string& part : to_each) out_bytes += part;
  std::string in_bytes(static_cast<std::size_t>(total), '\0');
  MPI_Alltoallv(out_bytes.data(), send_counts.data(), send_offsets.data(), MPI_CHAR,
                in_bytes.data(), counts.data(), offsets.data(), MPI_CHAR, comm_);
  // The part a rank sends to itself is counted in bytes but not in moved.
  const std::uint64_t moved = sent_total - sizes[static_cast<std::size_t>(rank_)];
  exchanges_.push_back({false, true, sent_total, moved});
  std::vector<std::string> from_each;
  from_each.reserve(n);
  for (std::size_t r = 0; r < n; ++r)
    from_each.push_back(in_bytes.substr(static_cast<std::size_t>(offsets[r]), received[r]));
  return from_each;
}

std::string MpiRanks::broadcast(const std::string& text) {
  unsigned long long n = text.size();
  // Non-root ranks learn the length before allocating; rank 0 keeps a copy of its own text, and
  // count_of then fails on every rank alike since n is shared.
  MPI_Bcast(&n, 1, MPI_UNSIGNED_LONG_LONG, 0, comm_);
  std::string out = rank_ == 0 ? text : std::string(static_cast<std::size_t>(n), '\0');
  MPI_Bcast(out.data(), count_of(n), MPI_CHAR, 0, comm_);
  return out;
}

}  // namespace tessel
