// The descriptor table that gives the data segment registers a 4 GB limit
// from real mode, built from the processor's named descriptor fields. Both
// backends read it: the DOS build loads it, the host build checks that the
// program hands over exactly this table.
//
// Layout (16 bytes): the null descriptor, whose first six bytes double as
// the operand LGDT loads (limit word, 32-bit base, written before each load),
// then descriptor 08h: data, base 0, limit FFFFFh units of 4 KB.
#pragma once

#include <stdint.h>

struct DescriptorTable {
    uint8_t bytes[16];
};
constexpr uint8_t kDescriptorTableBytes = sizeof(DescriptorTable);

// The LGDT operand in the null descriptor.
constexpr uint8_t kTableLimitByte = 0;
constexpr uint8_t kTableBaseByte = 2;  // four bytes: the table's own linear address
constexpr uint8_t kTableBaseBytes = 4;

// A segment descriptor's fields.
struct SegmentDescriptor {
    uint32_t base;
    uint32_t limit;  // 20 bits, in units the granularity flag picks
    uint8_t access;
    uint8_t flags;  // the high nibble of byte 6
};

// Access byte.
constexpr uint8_t kAccessPresent = 0x80;
constexpr uint8_t kAccessRing0 = 0x00;
constexpr uint8_t kAccessCodeOrData = 0x10;
constexpr uint8_t kAccessDataWritable = 0x02;
constexpr uint8_t kAccessAccessed = 0x01;
// Flags.
constexpr uint8_t kFlagGranularity4K = 0x80;
constexpr uint8_t kFlagDefault16Bit = 0x00;

constexpr uint16_t kFlatSelector = 0x08;
constexpr SegmentDescriptor kFlatData = {
    0, 0xFFFFF,
    kAccessPresent | kAccessRing0 | kAccessCodeOrData | kAccessDataWritable | kAccessAccessed,
    kFlagGranularity4K | kFlagDefault16Bit};

constexpr void put_descriptor(DescriptorTable& table, uint16_t selector,
                              const SegmentDescriptor& d) {
    uint8_t* at = table.bytes + selector;
    at[0] = uint8_t(d.limit);
    at[1] = uint8_t(d.limit >> 8);
    at[2] = uint8_t(d.base);
    at[3] = uint8_t(d.base >> 8);
    at[4] = uint8_t(d.base >> 16);
    at[5] = d.access;
    at[6] = uint8_t(d.flags | ((d.limit >> 16) & 0x0F));
    at[7] = uint8_t(d.base >> 24);
}

constexpr DescriptorTable build_flat_descriptor_table() {
    DescriptorTable table{};
    const uint16_t limit = kDescriptorTableBytes - 1;
    table.bytes[kTableLimitByte] = uint8_t(limit);
    table.bytes[kTableLimitByte + 1] = uint8_t(limit >> 8);
    put_descriptor(table, kFlatSelector, kFlatData);
    return table;
}

// As the processor reads it (base left 0 here).
constexpr DescriptorTable kFlatDescriptorTable = build_flat_descriptor_table();
static_assert(kFlatDescriptorTable.bytes[0] == 0x0F && kFlatDescriptorTable.bytes[8] == 0xFF &&
                  kFlatDescriptorTable.bytes[9] == 0xFF && kFlatDescriptorTable.bytes[13] == 0x93 &&
                  kFlatDescriptorTable.bytes[14] == 0x8F,
              "descriptor 08h: limit FFFFFh, present ring-0 read/write data, 4 KB units, 16-bit");
