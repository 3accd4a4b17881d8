// Object stream records: the base record of every configuration object, the
// collection record of owning lists, and the merge that reads a stored
// collection into the objects already in memory.
//
// The merge keeps the identity of every object whose key (the ID, or what the
// list's MergeKey answers) is still stored: the first stored record with a key
// takes the first remaining object with that key, a record without one gets a
// new object, and the objects no stored record took are announced through
// the root's OnObjectRemoved and freed. The stored items end up in stored order
// behind the engine-made (System) items. A key map makes it linear in the
// number of items whatever order the records come in.
#include <unordered_map>
#include <vector>

#include "orxconfig_object.h"
#include "orxconfig_root.h"
#include "orxconfig_stream.h"
#include "orxerror.h"
#include "orxstring.h"
#include "orxtypefunc.h"

namespace halvo {

// ---- base record ----------------------------------------------------------------------------

void TORXConfigObject::SaveToStream(TORXMemoryStream& stream, bool structureOnly) {
    if (structureOnly) {
        if (HasName()) stream.WriteString(name_);
        stream.WriteBoolean(hidden_);
        return;
    }
    stream.WriteInt32(id_);
    if (HasName()) {
        stream.WriteString(name_);
        stream.WriteString(description_);
    }
    stream.WriteBoolean(hidden_);
    stream.WriteBoolean(readOnly_);
}

void TORXConfigObject::LoadFromStream(TORXMemoryStream& stream) {
    id_ = stream.ReadInt32();
    if (HasName()) {
        StoreName(stream.ReadString());
        description_ = stream.ReadString();
    }
    hidden_ = stream.ReadBoolean();
    readOnly_ = stream.ReadBoolean();
    storedName_ = name_;
    ClearDependents();
    loaded_ = true;
}

// ---- root header ----------------------------------------------------------------------------

void WriteRootHeader(TORXMemoryStream& stream, std::int64_t version, std::int32_t nextID) {
    stream.WriteCurrency(version);
    stream.WriteInt32(nextID);
}

void ReadRootHeader(TORXConfigObject& root, TORXMemoryStream& stream, std::int64_t& version,
                    std::int32_t& nextID) {
    const std::int64_t stored = stream.ReadCurrency();
    root.CheckVersion(stored);
    version = stored;
    // The counter wraps from 2,147,483,647 to 1 and is never negative: a
    // negative one is damage, and the IDs it would hand out would pass for
    // the "no object" of whatever keeps them.
    const std::int32_t next = stream.ReadInt32();
    if (next < 0)
        throw EORXException(
            errc::Corrupt,
            FormatEngineMessage("The %s %s is corrupt (%s)",
                                {root.GetTypeName(), root.GetName(),
                                 FormatEngineMessage("The stored next object ID (%s) is not valid",
                                                     {IntegerToText(next)})}));
    nextID = next;
}

// ---- collection record ----------------------------------------------------------------------

void TORXConfigObjects::SaveToStream(TORXMemoryStream& stream, bool structureOnly) {
    if (!ownsItems_) return;
    std::int32_t stored = 0;
    for (const auto& entry : items_)
        if (!entry->System()) ++stored;
    stream.WriteInt32(stored);
    for (const auto& entry : items_)
        if (!entry->System()) entry->SaveToStream(stream, structureOnly);
}

void TORXConfigObjects::CheckStoredCount(std::int32_t count, const TORXMemoryStream& stream) {
    if (count >= 0 && count < GetMaxCount() &&
        count <= stream.GetRemaining() / kMinimumRecordSize)
        return;
    const TORXConfigObject& named = Parent() ? *Parent() : *this;
    throw EORXException(
        errc::Corrupt,
        FormatEngineMessage("The %s %s is corrupt (%s)",
                            {named.GetTypeName(), named.GetName(),
                             FormatEngineMessage("The stored count of %ss (%s) is not valid",
                                                 {GetTypeName(), IntegerToText(count)})}));
}

std::string TORXConfigObjects::MergeKey(const TORXConfigObject& item) const {
    const std::int32_t id = item.ID();
    return std::string(reinterpret_cast<const char*>(&id), sizeof id);
}

std::string TORXConfigObjects::PeekMergeKey(TORXMemoryStream& stream) const {
    const std::int32_t id = PeekStreamID(stream);
    return std::string(reinterpret_cast<const char*>(&id), sizeof id);
}

void TORXConfigObjects::NotifyObjectRemoved(TORXConfigObject& item) {
    if (Root()) Root()->ObjectRemoved(item);
}

void TORXConfigObjects::LoadFromStream(TORXMemoryStream& stream) {
    if (!ownsItems_) return;
    const std::int32_t count = stream.ReadInt32();
    CheckStoredCount(count, stream);
    try {
        if (count > 0 && items_.empty()) {
            GrowCapacity(count);
            for (std::int32_t j = 0; j < count; ++j) {
                auto item = NewItem();
                TORXConfigObject* read = item.get();
                read->SetListIndex(j);
                items_.push_back(MakeEntry(item.release()));
                read->LoadFromStream(stream);
            }
        } else {
            MergeFromStream(stream, count);
        }
    } catch (...) {
        // The items read so far stay; the file base reloads or discards the root.
        InvalidateNameIndex();
        ItemsChanged();
        throw;
    }
    InvalidateNameIndex();
    ItemsChanged();
}

void TORXConfigObjects::MergeFromStream(TORXMemoryStream& stream, std::int32_t count) {
    std::int32_t systemCount = 0;
    for (std::int32_t i = 0; i < Count(); ++i) {
        Item(i)->SetLoaded(false);
        if (Item(i)->System()) systemCount = i + 1;
    }

    // The items after the engine-made ones, in their order; a stored record
    // takes the first of them that has its key and is still untaken.
    std::vector<TORXListEntry> candidates;
    candidates.reserve(items_.size() - static_cast<std::size_t>(systemCount));
    for (std::size_t i = static_cast<std::size_t>(systemCount); i < items_.size(); ++i)
        candidates.push_back(std::move(items_[i]));
    items_.resize(static_cast<std::size_t>(systemCount));
    // Per key the first untaken candidate; each candidate links to the next
    // one with its key.
    constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    std::unordered_map<std::string, std::size_t> firstByKey;
    std::vector<std::size_t> nextWithKey(candidates.size(), kNone);
    firstByKey.reserve(candidates.size());
    for (std::size_t i = candidates.size(); i-- > 0;) {
        auto [slot, added] = firstByKey.try_emplace(MergeKey(*candidates[i]), i);
        if (!added) {
            nextWithKey[i] = slot->second;
            slot->second = i;
        }
    }

    // Puts the untaken candidates back behind the items placed so far.
    auto restoreRest = [&] {
        for (auto& entry : candidates)
            if (entry) items_.push_back(std::move(entry));
        Renumber(0);
    };

    GrowCapacity(systemCount + count + static_cast<std::int32_t>(candidates.size()));
    try {
        for (std::int32_t j = 0; j < count; ++j) {
            TORXListEntry entry;
            auto found = firstByKey.find(PeekMergeKey(stream));
            if (found != firstByKey.end() && found->second != kNone) {
                entry = std::move(candidates[found->second]);
                found->second = nextWithKey[found->second];
            } else {
                entry = MakeEntry(NewItem().release());
            }
            TORXConfigObject* read = entry.get();
            read->SetListIndex(systemCount + j);
            items_.push_back(std::move(entry));
            read->LoadFromStream(stream);
        }
    } catch (...) {
        restoreRest();
        throw;
    }
    restoreRest();

    // What the stream no longer holds was dropped by another session.
    try {
        for (std::int32_t i = Count() - 1; i >= 0; --i) {
            TORXConfigObject* item = Item(i);
            if (item->Loaded() || item->System()) continue;
            NotifyObjectRemoved(*item);
            items_.erase(items_.begin() + i);
        }
    } catch (...) {
        Renumber(0);
        throw;
    }
    Renumber(0);
}

}  // namespace halvo
