#pragma once

#include <QScrollArea>
#include <QSet>
#include <functional>
#include <vector>

class QCheckBox;
class QComboBox;
class QFormLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;

namespace tessaly {

// The General tab of the settings window: one scrolling form over thirteen
// preferences (see GeneralSettings), the Updates section it is given and
// "Reset to Defaults". Every control writes its key as it changes and every key written
// elsewhere shows at once; the pane keeps no copy of any value.
class GeneralSettingsView : public QScrollArea {
    Q_OBJECT
public:
    explicit GeneralSettingsView(QWidget* updatesSection, QWidget* parent = nullptr);

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // A slider moving in whole steps over a stored value.
    struct SliderRow {
        double minimum;
        double step;
        std::function<double()> read;
        std::function<void(double)> write;
        std::function<QString(double)> text;
        QSlider* slider;
        QLabel* value;
    };

    QWidget* exportSection();
    QWidget* detectionSection();
    QWidget* segmentSection();
    QWidget* addSection(const QString& title, QFormLayout*& form);
    // Adds a row titled `title` to `form`; the slider's object name is `name`.
    QSlider* addSlider(QFormLayout* form, const QString& title, const QString& name, double minimum, double maximum,
                       double step, int column, const QString& help, std::function<double()> read,
                       std::function<void(double)> write, std::function<QString(double)> text);
    // A slider over a stored number, `fallback` when absent.
    QSlider* addStoredSlider(QFormLayout* form, const QString& title, const QString& key, double fallback,
                             double minimum, double maximum, double step, int column, const QString& help,
                             std::function<QString(double)> text);
    void refresh();
    // The wheel over `control` scrolls the pane until the control has focus.
    void scrollPastWhenUnfocused(QWidget* control);

    QSet<QObject*> wheelGuarded_;
    QLineEdit* suffix_;
    QWidget* tokenRow_;
    QPushButton* aspectToken_;
    QPushButton* segmentsToken_;
    QLineEdit* preview_;
    QCheckBox* saveNextToOriginal_;
    QLineEdit* exactThreshold_;
    QComboBox* mode_;
    QFormLayout* segmentForm_ = nullptr;
    QSlider* duration_ = nullptr;
    QSlider* searchWindow_ = nullptr;
    std::vector<SliderRow> sliders_;
    bool refreshing_ = false;
};

}  // namespace tessaly
