// DimeOptionsRecord: the base of the recall-options classes. A record may
// keep strings in its own arena, so it is copied only by its own copy or
// configure(other), never by the compiler's copy.
#pragma once

struct DimeOptionsRecord {
    DimeOptionsRecord() = default;
    DimeOptionsRecord(const DimeOptionsRecord&) = delete;
    DimeOptionsRecord& operator=(const DimeOptionsRecord&) = delete;
};
