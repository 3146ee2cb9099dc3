// Event payloads. A payload is published once and never changed afterwards;
// every receiver that keeps it works on a clone of its own.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/PayloadPool.h"

namespace ferrovane {

class CBasicCallBackInfo {
public:
    CBasicCallBackInfo() = default;
    explicit CBasicCallBackInfo(std::int32_t eventId) : id(eventId) {}
    virtual ~CBasicCallBackInfo() = default;

    // A new heap object of the same dynamic type holding copies of every field.
    virtual CBasicCallBackInfo* Clone() const { return new CBasicCallBackInfo(*this); }
    // The same copy, made with its reference count in one allocation: what a
    // receiver keeps in its queue.
    virtual std::shared_ptr<CBasicCallBackInfo> CloneShared() const {
        return std::make_shared<CBasicCallBackInfo>(*this);
    }
    // The same, with its memory taken from a receiver's pool. Calls for one
    // pool must not overlap (the receiver holds its queue lock).
    virtual std::shared_ptr<CBasicCallBackInfo> CloneShared(CPayloadPool* pool) const {
        return std::allocate_shared<CBasicCallBackInfo>(PoolAllocator<CBasicCallBackInfo>(pool),
                                                        *this);
    }

    std::int32_t id = 0;
    std::int32_t code = 0;
    std::int32_t value1 = 0;
    std::int32_t value2 = 0;
    std::string text;

    CBasicCallBackInfo(const CBasicCallBackInfo&) = default;
    CBasicCallBackInfo& operator=(const CBasicCallBackInfo&) = default;
};

template <typename T>
class CCallBackInfo : public CBasicCallBackInfo {
public:
    CCallBackInfo() = default;
    explicit CCallBackInfo(std::shared_ptr<T> v) : value(std::move(v)) {}

    // Deep copy: the clone owns a fresh T, so changing it never reaches the original.
    CCallBackInfo* Clone() const override {
        auto* copy = new CCallBackInfo(*this);
        copy->DetachValue();
        return copy;
    }

    std::shared_ptr<CBasicCallBackInfo> CloneShared() const override {
        auto copy = std::make_shared<CCallBackInfo>(*this);
        copy->DetachValue();
        return copy;
    }

    std::shared_ptr<CBasicCallBackInfo> CloneShared(CPayloadPool* pool) const override {
        auto copy = std::allocate_shared<CCallBackInfo>(PoolAllocator<CCallBackInfo>(pool), *this);
        if (value) copy->value = std::allocate_shared<T>(PoolAllocator<T>(pool), *value);
        return copy;
    }

    std::shared_ptr<T> value;

private:
    // After a member-wise copy: own a fresh T instead of sharing the source's.
    void DetachValue() {
        if (value) value = std::make_shared<T>(*value);
    }
};

template <typename A, typename B>
struct TWO_PARAMETERS {
    A first{};
    B second{};
};

template <typename A, typename B, typename C>
struct THREE_PARAMETERS {
    A first{};
    B second{};
    C third{};
};

using PayloadPtr = std::shared_ptr<CBasicCallBackInfo>;

// The untyped layer under core/Events.h, for the bus's own tests and tools:
// module code makes and reads events with MakeEvent<id> and EventValue<id>.

// A new bare payload with the given id.
inline PayloadPtr MakeRawEvent(std::int32_t id) { return std::make_shared<CBasicCallBackInfo>(id); }

// A new typed payload holding `value`, with the given id.
template <typename T>
std::shared_ptr<CCallBackInfo<T>> MakeRawEvent(std::int32_t id, T value) {
    auto payload = std::make_shared<CCallBackInfo<T>>(std::make_shared<T>(std::move(value)));
    payload->id = id;
    return payload;
}

// The typed value of a payload, or nullptr when the payload is of another
// type (the receiver logs and ignores it) or carries no value.
template <typename T>
T* PayloadValue(const std::shared_ptr<CBasicCallBackInfo>& payload) {
    auto* typed = dynamic_cast<CCallBackInfo<T>*>(payload.get());
    return typed ? typed->value.get() : nullptr;
}

}  // namespace ferrovane
