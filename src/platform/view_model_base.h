#pragma once

#include <QObject>

#include <type_traits>
#include <utility>

namespace quarlend::platform {

// The base of every view model. A property is a plain Q_PROPERTY with READ, WRITE and NOTIFY, and its setter
// is one line:
//
//     void setName(const QString& name) { setField(name_, name, &GreeterViewModel::nameChanged); }
//
// Views bind to the getter and the NOTIFY signal through typed helpers (desktop/widgets/binding.h), never by names
// looked up at run time. Like every QObject of a view model, it lives and is used on the UI thread.
class ViewModelBase : public QObject {
    Q_OBJECT

public:
    explicit ViewModelBase(QObject* parent = nullptr);
    ~ViewModelBase() override;

protected:
    // Stores the value and emits the change signal, only when the value differs from the stored one (texts
    // compare ordinally, as QString's == does): views refresh only for a real change, and a view that writes
    // back what it was just shown ends the round there. Returns whether the value changed, for a setter with
    // more to refresh (a command's can-execute, a derived property).
    template <typename T, typename Value, typename Model>
    bool setField(T& field, Value&& value, void (Model::*changed)())
    {
        static_assert(std::is_base_of_v<ViewModelBase, Model>, "the change signal belongs to this view model");
        if (field == value)
            return false;
        // GCC 12 takes a std::optional moved in from a disengaged temporary (setError(std::nullopt)) as maybe
        // read uninitialized: its flow analysis loses the engaged flag over the comparison above (GCC bug 80635).
        // The assignment reads the payload only when it is engaged.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
        field = std::forward<Value>(value);
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
        Q_EMIT (static_cast<Model*>(this)->*changed)();
        return true;
    }
};

} // namespace quarlend::platform
