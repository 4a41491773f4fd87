// The six order tables of a title file: every title once, sorted by the order's keys taken
// from the "keys" scratch file, in chunks of at most `chunk` titles merged from disk when
// the titles do not fit in one.
#include <algorithm>
#include <queue>

#include "core/archive/format/ArchiveError.h"
#include "core/archive/order/ArchiveTitleBuilder.h"
#include "core/archive/order/LittleEndian.h"
#include "core/base/text/Decimal.h"

namespace plimsa {

// Fills the key slots the chosen order compares, most significant first. operator< reads all seven
// slots whatever the order is, so the order relies on the slots left alone here being equal in all
// items. The title goes in separately as the last tie-breaker.
ArchiveTitleBuilder::OrderItem ArchiveTitleBuilder::OrderItem::of(const KeysRecord& keys, ArchiveSortOrder order,
                                                                  std::uint32_t title) noexcept {
  OrderItem item;
  item.title = title;
  auto& k = item.k;
  switch (order) {
    case ArchiveSortOrder::date: k[0] = keys.date; break;
    case ArchiveSortOrder::size: k[0] = keys.size; break;
    case ArchiveSortOrder::name:
      k[0] = keys.name0;
      k[1] = keys.name1;
      break;
    case ArchiveSortOrder::completeness: k[0] = keys.completeness; break;
    // The words of pname may fill at most k[0] to k[3], because k[4] is written next. The hash
    // parts posters whose copied words agree, so titles with the same words and hash stay
    // together; k[5] and then k[6] order the titles within such a group.
    case ArchiveSortOrder::posterName:
      std::copy(std::begin(keys.pname), std::end(keys.pname), k);
      k[4] = keys.pnameHash;
      k[5] = keys.pemailHash;
      k[6] = keys.name0;
      break;
    case ArchiveSortOrder::posterEmail:
      std::copy(std::begin(keys.pemail), std::end(keys.pemail), k);
      k[4] = keys.pemailHash;
      k[5] = keys.pnameHash;
      k[6] = keys.name0;
      break;
  }
  return item;
}

// Title numbers differ, so no two items of one table are equal. The merged table therefore comes
// out the same for any chunk size.
bool operator<(const ArchiveTitleBuilder::OrderItem& a, const ArchiveTitleBuilder::OrderItem& b) noexcept {
  for (int i = 0; i < 7; ++i) {
    if (a.k[i] != b.k[i]) return a.k[i] < b.k[i];
  }
  return a.title < b.title;
}

namespace {

using OrderItem = ArchiveTitleBuilder::OrderItem;

// A record is 64 bytes: seven keys at 0 to 55, the title at 56 to 59 and four zero bytes at 60 to
// 63. decodeItem must follow any change here.
void encodeItem(const OrderItem& item, std::uint8_t* out) noexcept {
  for (int i = 0; i < 7; ++i) LittleEndian::put(out + 8 * i, item.k[i]);
  LittleEndian::put(out + 56, item.title);
  LittleEndian::put(out + 60, std::uint32_t{0});
}

OrderItem decodeItem(const std::uint8_t* in) noexcept {
  OrderItem item;
  for (int i = 0; i < 7; ++i) item.k[i] = LittleEndian::read<std::uint64_t>(in + 8 * i);
  item.title = LittleEndian::read<std::uint32_t>(in + 56);
  return item;
}

}  // namespace

// An external merge sort: it sorts one chunk of titles at a time in memory, writes each as a run
// file, then merges the runs into the table. The table holds bare title numbers, without the keys.
void ArchiveTitleBuilder::writeOrder(const std::filesystem::path& build, ArchiveSortOrder order, std::int64_t titles,
                                     std::int64_t chunk) {
  const std::string word(ArchiveSortOrders::word(order));
  if (titles < 1) {
    Appender(build / ("order-" + word)).flush();
    return;
  }
  // Title numbers are stored in 32 bits, so 4294967296 titles, numbered 0 to 4294967295, are the
  // most that fit.
  if (titles > 0x100000000LL) throw ArchiveError::badRows("titles: more than 4294967296 titles");
  Mapped keys(build / "keys", KeysRecord::recordSize, false);
  if (keys.count() != titles) {
    throw ArchiveError::badRows("titles: " + decimal(keys.count()) + " keys of " + decimal(titles));
  }
  Appender table(build / ("order-" + word));
  // A chunk below 1 would keep the loop from advancing.
  chunk = std::max<std::int64_t>(chunk, 1);

  std::vector<std::filesystem::path> chunkFiles;
  std::vector<OrderItem> items;
  // Ten titles in chunks of 4 give the runs 0 to 3, 4 to 7 and 8 to 9.
  for (std::int64_t from = 0; from < titles; from += chunk) {
    const std::int64_t to = std::min(titles, from + chunk);
    items.clear();
    items.reserve(static_cast<std::size_t>(to - from));
    for (std::int64_t t = from; t < to; ++t) {
      items.push_back(OrderItem::of(KeysRecord::decode(keys.record(t)), order, static_cast<std::uint32_t>(t)));
    }
    keys.release(to);
    std::sort(items.begin(), items.end());
    // The first chunk already holds all titles, so it goes straight to the table without a run
    // file.
    if (from == 0 && to >= titles) {
      for (const auto& item : items) table.put(item.title);
      table.flush();
      return;
    }
    chunkFiles.push_back(build / ("order-run-" + decimal(static_cast<std::int64_t>(chunkFiles.size()))));
    Appender out(chunkFiles.back());
    out.put(static_cast<std::int64_t>(items.size()));
    std::uint8_t record[OrderItem::recordSize];
    for (const auto& item : items) {
      encodeItem(item, record);
      out.append(record);
    }
    out.flush();
  }
  items = {};

  std::vector<std::unique_ptr<Mapped>> inputs;
  for (const auto& file : chunkFiles) inputs.push_back(std::make_unique<Mapped>(file, OrderItem::recordSize, true));
  std::vector<std::int64_t> next(inputs.size(), 0);
  std::vector<OrderItem> current(inputs.size());
  // priority_queue keeps its greatest element on top, so the comparison is turned round to bring
  // up the run with the smallest current item.
  const auto later = [&](std::size_t a, std::size_t b) { return current[b] < current[a]; };
  std::priority_queue<std::size_t, std::vector<std::size_t>, decltype(later)> heap(later);
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    if (inputs[i]->count() > 0) {
      current[i] = decodeItem(inputs[i]->record(0));
      heap.push(i);
    }
  }
  while (!heap.empty()) {
    const std::size_t i = heap.top();
    // The heap holds run indexes and compares them through current, so current[i] may change only
    // while i is out of the heap.
    heap.pop();
    table.put(current[i].title);
    if (++next[i] < inputs[i]->count()) {
      current[i] = decodeItem(inputs[i]->record(next[i]));
      heap.push(i);
    }
    inputs[i]->release(next[i]);
  }
  table.flush();
}

}  // namespace plimsa
