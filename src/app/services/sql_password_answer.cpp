/*
 * Renders the answer as record text from the remember flag alone, for display.
 */
#include "app/services/sql_password_answer.h"

#include "platform/record_text.h"

namespace quarlend::app {

QString SqlPasswordAnswer::toString() const
{
    return platform::RecordText("SqlPasswordAnswer").field("Remember", remember).toString();
}

} // namespace quarlend::app
