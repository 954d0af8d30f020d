// DastFieldFlags: the bits of a base field's type word.
//
// A field's type word is an unsigned 32-bit set of bits. The storage-type
// string of a field ("basic|changing|full|original" and the like) sets four
// sections: the feature set, the interval mode, the index mode and the storage
// mode; the hosts name their values by the enumerations below. The single
// bits are named in DastFieldFlags.
#pragma once

#include <cstdint>

struct DastFieldFlags {
    // The build sorts the records before entering them (part of OPTIMIZED).
    static constexpr uint32_t SORTED = 1;
    // The field stores numbers.
    static constexpr uint32_t NUMERIC = 2;
    // The field's method is made as its primary access and may be looked up
    // by string.
    static constexpr uint32_t PRIMARY_ACCESS = 4;
    // The field's strings live in its method's index.
    static constexpr uint32_t IN_INDEX_STORAGE = 8;
    // Only values up to the partial frequency are indexed (PARTIAL with
    // ADVANCED).
    static constexpr uint32_t PARTIAL_INDEX = 16;
    // The field's strings are not stored.
    static constexpr uint32_t NOT_AT_ALL = 32;
    // Distinct values with entry ids.
    static constexpr uint32_t ADVANCED_FEATURES = 64;
    // One value per row.
    static constexpr uint32_t BASIC_FEATURES = 128;
    // The field's strings live in its own string storage.
    static constexpr uint32_t ORIGINAL = 256;
    // The field's rows are runs of consecutive records with the same value.
    static constexpr uint32_t INTERVAL = 512;
    // The empty value is indexed.
    static constexpr uint32_t INDEX_EMPTY = 1024;
    // The build writes the field's access text list.
    static constexpr uint32_t WRITE_ACCESS_LIST = 65536;
    // Some record holds more than one value part ("a|b").
    static constexpr uint32_t MULTI_VALUED = 131072;
    // The field is linked late in sessions.
    static constexpr uint32_t LATE_LINK = 262144;
    // A non-empty value or alias was entered.
    static constexpr uint32_t HAS_VALUES = 2097152;
    // The info map came from another table and is not written with the field.
    static constexpr uint32_t FOREIGN_INFO_MAP = 4194304;
};

// The four sections of a storage-type string, by the values the hosts use.
// They live in a struct of their own so that short names such as FULL or
// NUMERIC stay out of the global namespace.
struct DastStorageType {
    enum FeatureSet : uint32_t {
        BASIC_FEATURES = DastFieldFlags::BASIC_FEATURES,
        ADVANCED_FEATURES = DastFieldFlags::ADVANCED_FEATURES,
    };

    enum IntervalMode : uint32_t {
        CHANGING = 0,
        OPTIMIZED = DastFieldFlags::INTERVAL | DastFieldFlags::SORTED,
    };

    enum IndexMode : uint32_t {
        INDEX_NONE = 0,
        FULL = DastFieldFlags::WRITE_ACCESS_LIST | DastFieldFlags::PRIMARY_ACCESS,
        PARTIAL = DastFieldFlags::WRITE_ACCESS_LIST | DastFieldFlags::PARTIAL_INDEX |
                  DastFieldFlags::PRIMARY_ACCESS,
    };

    enum StorageMode : uint32_t {
        NUMERIC = DastFieldFlags::NUMERIC,
        INDEXED = DastFieldFlags::IN_INDEX_STORAGE,
        NOT_AT_ALL = DastFieldFlags::NOT_AT_ALL,
        ORIGINAL = DastFieldFlags::ORIGINAL,
    };
};
