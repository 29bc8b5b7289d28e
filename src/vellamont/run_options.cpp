#include "vellamont/run_options.h"

#include "platform/record_text.h"

namespace quarlend::vellamont {

QString RunOptions::toString() const
{
    return platform::RecordText("RunOptions")
        .field("StopOnFirstError", stopOnFirstError)
        .field("TransactionPerDatabase", transactionPerDatabase)
        .field("TimeoutSeconds", timeoutSeconds)
        .field("AtATime", atATime)
        .field("MaxRows", maxRows)
        .toString();
}

} // namespace quarlend::vellamont
