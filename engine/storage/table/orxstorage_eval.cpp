// The evaluation context's database operations.
#include "orxstorage_eval.h"

#include "orxdbservices.h"

namespace halvo {

void TORXEvaluatorContext::ResetCurrentDatabase() {
    TORXDatabaseServices* used = CurrentDatabase;
    CurrentDatabase = database;
    if (used != nullptr && used != database) used->Close(false);
}

}  // namespace halvo
