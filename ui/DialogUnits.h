// Dialog units: positions and sizes that follow the dialog's font. One
// horizontal unit is a quarter of the font's average character width, one
// vertical unit an eighth of its height.
#pragma once

#include <QFont>
#include <QRect>
#include <QSize>

class DialogUnits {
  public:
    explicit DialogUnits(const QFont& font);

    QRect Rect(int x, int y, int width, int height) const;
    QSize Size(int width, int height) const;

    int baseX() const { return baseX_; }
    int baseY() const { return baseY_; }

  private:
    int X(int units) const;
    int Y(int units) const;

    int baseX_;
    int baseY_;
};
