// `tsbdatasource`, the archive's data source: the dataset layer's data
// source under the archive's name, adding nothing.
#pragma once

#include "dbfw_datalink.h"

namespace halvo {

class tsbdatasource : public dbfw::DataSource {
public:
    explicit tsbdatasource(dbfw::Component* owner = nullptr) : dbfw::DataSource(owner) {}
};

}  // namespace halvo
