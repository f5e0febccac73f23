# Precompiled headers for the program's libraries. A file of ours includes
# some 700 headers, fewer than 40 of them our own, and parsing them is most
# of its compile time. Each library compiles the common standard and Qt
# headers once, the model and widget libraries also the central view-model
# header; in unity batches the libraries still build a sixth faster with
# them. The test programs built slower with one, as loading a 200 MB header
# costs more than it saves in their batches of unoptimised code.
# -DCMAKE_DISABLE_PRECOMPILE_HEADERS=ON builds without them.

set(TESSALY_PCH_STD
  <algorithm> <array> <chrono> <cmath> <condition_variable> <cstdint> <deque>
  <filesystem> <functional> <future> <limits> <map> <memory> <mutex> <optional>
  <span> <stdexcept> <stop_token> <string> <thread> <utility> <vector>)

set(TESSALY_PCH_QT
  <QByteArray> <QCoreApplication> <QDir> <QFile> <QFileInfo> <QFuture> <QHash>
  <QImage> <QLocale> <QObject> <QPainter> <QPointer> <QRectF> <QSet> <QString>
  <QStringList> <QThread> <QTimer> <QUrl> <QUuid> <QVariant>)

set(TESSALY_PCH_WIDGETS
  <QAction> <QApplication> <QCheckBox> <QComboBox> <QFrame> <QHBoxLayout>
  <QLabel> <QLineEdit> <QMenu> <QMessageBox> <QProgressBar> <QPushButton>
  <QSlider> <QToolBar> <QToolButton> <QVBoxLayout> <QWidget>)

# CMake's own ccache advice for precompiled headers: the compiler cache must
# not reject a unit for the header's defines or time stamps.
set(TESSALY_CCACHE_SLOPPINESS pch_defines,time_macros,include_file_mtime,include_file_ctime)
