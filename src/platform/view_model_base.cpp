#include "platform/view_model_base.h"

namespace quarlend::platform {

ViewModelBase::ViewModelBase(QObject* parent) : QObject(parent) {}

ViewModelBase::~ViewModelBase() = default;

} // namespace quarlend::platform
