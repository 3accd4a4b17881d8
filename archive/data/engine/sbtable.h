// `tsbtable`, the archive's table: a TORXTable with the same additions as
// `tSBquery` (`TsbAuditedDataSet`, sbdataaudit.h): audit stamps on post,
// zero defaults for new rows and automatic binding through the table
// class's own current names, which are independent of the query class's.
// In the set-key state a post posts the key as the table does.
#pragma once

#include "orxcomps_table.h"
#include "sbdataaudit.h"

namespace halvo {

class tsbtable : public TsbAuditedDataSet<TORXTable> {
public:
    using TsbAuditedDataSet::TsbAuditedDataSet;
};

}  // namespace halvo
