/*
 * Builds, scrambles, reads back and stores a fixed-size binary record of routes, port maps and one
 * remote address. BuildLaunchRecord clears a record and then appends entries, and each append
 * takes the count byte inside the record as the index of its slot. Scrambling covers the slots and
 * the address but leaves both count bytes plain, so all appends must come before
 * ScrambleLaunchRecord. WriteLaunchRecordFile stores the bytes as they stand, so the caller
 * scrambles first if ReadLaunchRecord, which always undoes the XOR, is to understand the file.
 */
#include "launch/launch_record.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "platform/files.h"

namespace launch {
namespace {

// Offsets within a route slot.
constexpr std::size_t kRouteKind = 0;
// The kind takes only byte 0; bytes 1 to 3 are padding that no setter writes.
constexpr std::size_t kRouteId = 4;
constexpr std::size_t kRouteLocation = 8;
constexpr std::size_t kRouteAddress = 12;
constexpr std::size_t kRouteIpv6 = 62;
constexpr std::size_t kRouteIdentifier = 63;
// The identifier ends at 63 + 50 = 113. Bytes 114 and 115 pad the slot to its 116 bytes.
constexpr std::size_t kRouteFallbackPort = 113;

// Offsets within a port-map slot.
constexpr std::size_t kMapOriginalPort = 0;
constexpr std::size_t kMapProxyAddress = 2;
// 2 + 50 = 52, and the two port bytes end the slot at 54, so this slot has no padding.
constexpr std::size_t kMapProxyPort = 52;

struct Range {
  // Counted from the start of the record, not from a slot.
  std::size_t offset;
  std::size_t length;
};

// The 50th byte of the remote address stays plain: it is always the terminating zero.
constexpr Range kScrambledRanges[] = {
    {kRouteSlotsOffset, kMaxLaunchRoutes* kRouteSlotSize},
    {kPortMapSlotsOffset, kMaxLaunchPortMaps* kPortMapSlotSize},
    {kRemoteAddressOffset, kRemoteAddressSize - 1},
};

// These checks tie the hand-written offsets to the slot counts and sizes: 4 + 128 * 116 = 14852,
// 14854 + 128 * 54 = 21766, 21766 + 50 = 21816 and 21816 + 4 = 21820. Changing a limit or a slot
// size without moving the offsets behind it stops the build.
static_assert(kRouteSlotsOffset + kMaxLaunchRoutes * kRouteSlotSize == kPortMapCountOffset);
static_assert(kPortMapSlotsOffset + kMaxLaunchPortMaps * kPortMapSlotSize == kRemoteAddressOffset);
static_assert(kRemoteAddressOffset + kRemoteAddressSize == kReservedOffset);
static_assert(kReservedOffset + 4 == kLaunchRecordSize);

// Zero-fills the field, then copies at most fieldSize - 1 bytes of `text`.
void PutText(std::uint8_t* field, std::size_t fieldSize, std::string_view text) {
  // Clearing first guarantees the terminating zero and leaves no tail of an older, longer text.
  // The field size must be at least 1, or fieldSize - 1 would wrap around.
  std::memset(field, 0, fieldSize);
  // The cut counts bytes, not characters: "Tokyo" in a 4-byte field becomes "Tok", and a
  // multi-byte character can be split.
  std::memcpy(field, text.data(), std::min(text.size(), fieldSize - 1));
}

void PutU16(std::uint8_t* at, std::uint16_t value) {
  // Low byte first whatever the host's byte order: 8080 is 0x1F90 and is stored as 90 1F.
  at[0] = static_cast<std::uint8_t>(value);
  at[1] = static_cast<std::uint8_t>(value >> 8);
}

void PutI32(std::uint8_t* at, std::int32_t value) {
  // Shifting the unsigned form keeps negative values well defined: -2 is stored as FE FF FF FF.
  const auto bits = static_cast<std::uint32_t>(value);
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(bits >> (8 * i));
}

std::string GetText(const std::uint8_t* field, std::size_t fieldSize) {
  const auto* begin = reinterpret_cast<const char*>(field);
  // The last byte is never searched, so a field with no zero in it yields fieldSize - 1 bytes and
  // the read stays inside the field.
  const std::size_t limit = fieldSize - 1;
  return std::string(begin, std::find(begin, begin + limit, '\0'));
}

std::uint16_t GetU16(const std::uint8_t* at) {
  return static_cast<std::uint16_t>(at[0] | (at[1] << 8));
}

std::int32_t GetI32(const std::uint8_t* at) {
  std::uint32_t bits = 0;
  for (int i = 0; i < 4; ++i) bits |= static_cast<std::uint32_t>(at[i]) << (8 * i);
  return static_cast<std::int32_t>(bits);
}

void Scramble(std::uint8_t* bytes, std::string_view key) {
  for (const Range& range : kScrambledRanges) {
    for (std::size_t k = 0; k < range.length; ++k) {
      // XOR is its own inverse, so this one function serves both directions. The key restarts with
      // each range: key byte 0 meets record offset 4, offset 50 after 46 bytes, and offset 14854
      // again. Callers check the key length first, because the index runs up to 45.
      bytes[range.offset + k] ^= static_cast<std::uint8_t>(key[k % kLaunchRecordKeySize]);
    }
  }
}

}  // namespace

void LaunchRecord::ResetLaunchRecord(std::string_view remoteAddress) {
  bytes_.fill(0);
  PutText(&bytes_[kRemoteAddressOffset], kRemoteAddressSize, remoteAddress);
}

void LaunchRecord::AddLaunchRoute(routes::RouteKind kind, std::int32_t routeId,
                                  std::string_view location, std::string_view address, bool ipv6,
                                  std::string_view identifier, bool fallbackPort) {
  // The count doubles as the index of the first free slot: with 2 routes stored, the next one
  // starts at 4 + 2 * 116 = 236.
  const std::size_t count = routeCount();
  if (count >= kMaxLaunchRoutes) return;
  std::uint8_t* slot = &bytes_[kRouteSlotsOffset + count * kRouteSlotSize];
  slot[kRouteKind] = static_cast<std::uint8_t>(kind);
  PutI32(slot + kRouteId, routeId);
  PutText(slot + kRouteLocation, kLocationFieldSize, location);
  PutText(slot + kRouteAddress, kTextFieldSize, address);
  slot[kRouteIpv6] = ipv6 ? 1 : 0;
  PutText(slot + kRouteIdentifier, kTextFieldSize, identifier);
  slot[kRouteFallbackPort] = fallbackPort ? 1 : 0;
  // At most 128, so the count fits its single byte.
  bytes_[kRouteCountOffset] = static_cast<std::uint8_t>(count + 1);
}

void LaunchRecord::AddLaunchPortMap(std::uint16_t originalPort, std::string_view proxyAddress,
                                    std::uint16_t proxyPort) {
  const std::size_t count = portMapCount();
  if (count >= kMaxLaunchPortMaps) return;
  std::uint8_t* slot = &bytes_[kPortMapSlotsOffset + count * kPortMapSlotSize];
  PutU16(slot + kMapOriginalPort, originalPort);
  PutText(slot + kMapProxyAddress, kTextFieldSize, proxyAddress);
  PutU16(slot + kMapProxyPort, proxyPort);
  bytes_[kPortMapCountOffset] = static_cast<std::uint8_t>(count + 1);
}

bool LaunchRecord::ScrambleLaunchRecord(std::string_view key) {
  if (key.size() != kLaunchRecordKeySize) return false;
  Scramble(bytes_.data(), key);
  return true;
}

LaunchRecord BuildLaunchRecord(const std::vector<routes::RouteEntry>& routes,
                               const std::vector<routes::TcpProxyMapping>& proxyMappings,
                               std::string_view remoteAddress) {
  LaunchRecord record;
  // The reset zeroes both counts, so it has to come before the first entry is added.
  record.ResetLaunchRecord(remoteAddress);
  for (const auto& route : routes) {
    record.AddLaunchRoute(route.kind, route.id, route.location, route.address, route.ipv6,
                          route.identifier, route.fallbackPort);
  }
  for (const auto& mapping : proxyMappings) {
    record.AddLaunchPortMap(mapping.originalPort, mapping.proxyAddress, mapping.proxyPort);
  }
  return record;
}

base::Result<LaunchRecordContents> ReadLaunchRecord(std::string_view fileBytes,
                                                    std::string_view key) {
  // The copy below takes a full record's length from the input, so the size must match exactly
  // before it runs.
  if (fileBytes.size() != kLaunchRecordSize) {
    return base::Fail("a launch record is " + std::to_string(kLaunchRecordSize) + " bytes, not " +
                      std::to_string(fileBytes.size()));
  }
  if (key.size() != kLaunchRecordKeySize) {
    return base::Fail("the launch record key is " + std::to_string(kLaunchRecordKeySize) +
                      " bytes, not " + std::to_string(key.size()));
  }
  LaunchRecord::Bytes bytes;
  std::memcpy(bytes.data(), fileBytes.data(), bytes.size());
  Scramble(bytes.data(), key);

  const std::size_t routeCount = bytes[kRouteCountOffset];
  const std::size_t portMapCount = bytes[kPortMapCountOffset];
  // The counts come from the file and drive the slot offsets below, so they are checked first: a
  // count of 255 would place its last slot at offset 29468, past the end of the record.
  if (routeCount > kMaxLaunchRoutes || portMapCount > kMaxLaunchPortMaps) {
    return base::Fail("launch record counts out of range");
  }

  LaunchRecordContents contents;
  for (std::size_t i = 0; i < routeCount; ++i) {
    const std::uint8_t* slot = &bytes[kRouteSlotsOffset + i * kRouteSlotSize];
    LaunchRoute route;
    route.kind = static_cast<routes::RouteKind>(slot[kRouteKind]);
    route.routeId = GetI32(slot + kRouteId);
    route.location = GetText(slot + kRouteLocation, kLocationFieldSize);
    route.address = GetText(slot + kRouteAddress, kTextFieldSize);
    // Any non-zero byte reads as true, although the writer stores only 0 or 1.
    route.ipv6 = slot[kRouteIpv6] != 0;
    route.identifier = GetText(slot + kRouteIdentifier, kTextFieldSize);
    route.fallbackPort = slot[kRouteFallbackPort] != 0;
    contents.routes.push_back(std::move(route));
  }
  for (std::size_t i = 0; i < portMapCount; ++i) {
    const std::uint8_t* slot = &bytes[kPortMapSlotsOffset + i * kPortMapSlotSize];
    contents.portMap.push_back({GetU16(slot + kMapOriginalPort),
                                GetText(slot + kMapProxyAddress, kTextFieldSize),
                                GetU16(slot + kMapProxyPort)});
  }
  contents.remoteAddress = GetText(&bytes[kRemoteAddressOffset], kRemoteAddressSize);
  return contents;
}

bool IsLaunchFileName(std::string_view name) {
  // The alphabet has no dot and no path separator, so an accepted name can neither carry an
  // extension nor step into another directory.
  return name.size() >= kMinLaunchFileNameLength && name.size() <= kMaxLaunchFileNameLength &&
         name.find_first_not_of(kLaunchFileNameAlphabet) == std::string_view::npos;
}

LaunchFileNames::LaunchFileNames() {
  const auto ticks =
      std::chrono::duration_cast<std::chrono::duration<std::int64_t, std::ratio<1, 10000000>>>(
          std::chrono::system_clock::now().time_since_epoch())
          .count();
  std::random_device random;
  // Only the low 32 bits of the tick count are used. The two words from the random device set
  // apart generators created in the same tick.
  std::seed_seq seed{static_cast<std::uint32_t>(ticks), random(), random()};
  engine_.seed(seed);
}

std::string LaunchFileNames::Next() {
  std::uniform_int_distribution<std::size_t> length(kMinLaunchFileNameLength,
                                                    kMaxLaunchFileNameLength);
  // Both bounds are inclusive, hence size - 1: the 64 characters have indexes 0 to 63.
  std::uniform_int_distribution<std::size_t> letter(0, kLaunchFileNameAlphabet.size() - 1);
  std::string name(length(engine_), '\0');
  for (char& c : name) c = kLaunchFileNameAlphabet[letter(engine_)];
  return name;
}

std::string MakeLaunchFileName() { return LaunchFileNames().Next(); }

std::string WriteLaunchRecordFile(const std::filesystem::path& tempDirectory,
                                  const LaunchRecord& record, LaunchFileNameSource names) {
  if (!names) {
    // The generator is shared, so every call, even through a copy of the function, continues one
    // sequence instead of repeating the same name.
    names = [generator = std::make_shared<LaunchFileNames>()] { return generator->Next(); };
  }
  for (int attempt = 0; attempt < kLaunchFileNameAttempts; ++attempt) {
    // A name source passed in by the caller is held to the same rule; a name that breaks it ends
    // the attempts at once.
    const std::string name = names();
    // A name is only ever a plain file name directly in the temporary directory.
    if (!IsLaunchFileName(name)) break;
    switch (platform::CreateNewFile(tempDirectory / name, record.view())) {
      case platform::CreateStatus::kCreated:
        return name;
      case platform::CreateStatus::kExists:
        // Continues the for loop, not the switch, so the next attempt draws a new name.
        continue;
      case platform::CreateStatus::kFailed:
        // Another name would not cure a failure other than a taken name, so there is no retry.
        return std::string(kLaunchRecordWriteError);
    }
  }
  // Reached after 16 taken names or an unusable one. "error" has 5 characters, one fewer than the
  // shortest valid name, so callers can tell it from a real file name.
  return std::string(kLaunchRecordWriteError);
}

}  // namespace launch
