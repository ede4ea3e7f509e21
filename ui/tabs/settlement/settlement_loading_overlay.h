// The opaque white layer over the settlement sheet's column area while a
// sheet loads: the shared turning ring with "结算单加载中，请稍候…" below it.
#pragma once

#include <QWidget>

#include "ui/widgets/loading_spinner.h"

class QLabel;

// The ring of the overlay is the program's one loading spinner (28 × 28,
// 24° every 50 ms, a 270° arc in #2563eb).
using _LoadingSpinner = LoadingSpinner;

class _SettlementLoadingOverlay : public QWidget {
    Q_OBJECT
public:
    explicit _SettlementLoadingOverlay(QWidget* parent);

    // Starts the ring, shows the layer and raises it above the scroll area's
    // viewport and bars.
    void start();
    void stop();

    _LoadingSpinner* _spinner = nullptr;
    QLabel* _lbl = nullptr;
};
