// The stream form of a script variable's information (the reply of 374).
#include "orxscriptmgr.h"

#include "orxcommon_stream.h"

namespace halvo {

void TORXVariableData::SaveToStream(TORXMemoryStream& out) const {
    out.WriteString(Name);
    out.WriteInt32(Kind);
    out.WriteInt32(Line);
    out.WriteInt32(Column);
    out.WriteString(TypeName);
    out.WriteInt32(Count);
    out.WriteString(ValueText);
}

void TORXVariableData::LoadFromStream(TORXMemoryStream& in) {
    Name = in.ReadString();
    Kind = in.ReadInt32();
    Line = in.ReadInt32();
    Column = in.ReadInt32();
    TypeName = in.ReadString();
    Count = in.ReadInt32();
    ValueText = in.ReadString();
}

}  // namespace halvo
