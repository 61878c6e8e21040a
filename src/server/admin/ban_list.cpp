/*
 * Parses and prints IPv4 ranges and keeps BanList's vector of bans with a hash index beside it.
 * index_ maps key(range), which is the prefix length above the network bits, to the ban's place in
 * bans_. lengths_ records which prefix lengths occur, so find tries only those. remove,
 * dropExpired and clear end in reindex, which rebuilds both from the vector.
 */
#include "server/admin/ban_list.h"

#include <chrono>

namespace {

// A decimal number of at most maxDigits digits and at most limit; false otherwise.
bool readNumber(std::string_view text, size_t maxDigits, uint32_t limit, uint32_t& out) {
    // maxDigits keeps value far from overflow: three digits are at most 999 before the limit is
    // checked.
    if (text.empty() || text.size() > maxDigits) return false;
    uint32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + uint32_t(c - '0');
    }
    if (value > limit) return false;
    out = value;
    return true;
}

}  // namespace

bool AddressRange::parse(std::string_view text, AddressRange& out) {
    uint32_t bits = 32;
    size_t slash = text.find('/');
    if (slash != std::string_view::npos) {
        if (!readNumber(text.substr(slash + 1), 2, 32, bits)) return false;
        text = text.substr(0, slash);
    }
    uint32_t address = 0;
    for (int octet = 0; octet < 4; ++octet) {
        // The last octet runs to the end of text, so "1.2.3.4.5" fails: its last part, "4.5",
        // holds a dot.
        size_t dot = octet < 3 ? text.find('.') : text.size();
        if (dot == std::string_view::npos) return false;
        uint32_t value = 0;
        if (!readNumber(text.substr(0, dot), 3, 255, value)) return false;
        address = address << 8 | value;
        text = octet < 3 ? text.substr(dot + 1) : std::string_view();
    }
    AddressRange range;
    range.bits = uint8_t(bits);
    range.network = address & range.mask();
    out = range;
    return true;
}

std::string AddressRange::toString() const {
    std::string text = std::to_string(network >> 24) + "." + std::to_string(network >> 16 & 255) +
                       "." + std::to_string(network >> 8 & 255) + "." +
                       std::to_string(network & 255);
    if (bits != 32) text += "/" + std::to_string(bits);
    return text;
}

int64_t wallClockNow() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

bool BanList::add(Ban ban) {
    auto found = index_.find(key(ban.range));
    if (found != index_.end()) {
        // A ban with the same range is replaced in place, so its order, its lengths_ bit and the
        // count stay as they were.
        bans_[found->second] = std::move(ban);
        return true;
    }
    if (bans_.size() >= kMaxBans) return false;
    index_.emplace(key(ban.range), bans_.size());
    // bits is at most 32, so the shift stays inside the 64-bit mask.
    lengths_ |= uint64_t(1) << ban.range.bits;
    bans_.push_back(std::move(ban));
    return true;
}

bool BanList::remove(const AddressRange& range) {
    auto found = index_.find(key(range));
    if (found == index_.end()) return false;
    // erase moves every later ban down one place, so the stored indexes are stale until reindex.
    bans_.erase(bans_.begin() + std::ptrdiff_t(found->second));
    reindex();
    return true;
}

const Ban* BanList::find(uint32_t ip, int64_t now) const {
    if (bans_.empty()) return nullptr;
    // Goes from /32 down, with one lookup per length in use. An expired ban at a long prefix is
    // passed over, so a shorter live one can still match.
    for (int bits = 32; bits >= 0; --bits) {
        if (!(lengths_ >> bits & 1)) continue;
        AddressRange range;
        range.bits = uint8_t(bits);
        range.network = ip & range.mask();
        auto found = index_.find(key(range));
        if (found == index_.end()) continue;
        const Ban& ban = bans_[found->second];
        if (!ban.expiredAt(now)) return &ban;
    }
    return nullptr;
}

size_t BanList::dropExpired(int64_t now) {
    size_t before = bans_.size();
    // erase_if keeps the remaining bans in the order they were added.
    std::erase_if(bans_, [now](const Ban& ban) { return ban.expiredAt(now); });
    if (bans_.size() != before) reindex();
    return before - bans_.size();
}

void BanList::clear() {
    bans_.clear();
    reindex();
}

void BanList::reindex() {
    index_.clear();
    lengths_ = 0;
    for (size_t i = 0; i < bans_.size(); ++i) {
        index_.emplace(key(bans_[i].range), i);
        lengths_ |= uint64_t(1) << bans_[i].range.bits;
    }
}
