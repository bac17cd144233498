#include "app/style.h"

namespace ostrevo {

// A leading line break, then one rule per line: selector, blank, braces around the
// declarations with a blank inside each brace. The rule of the table's corner button, where
// the row numbers meet the header, gives it the header's colours, which Windows' own style
// would otherwise draw white. The sidebar's button of the page shown is checked: a tinted
// background with a bar in the accent colour on its left. The table and the summary show the
// focus as a 2 px border in the accent colour. A disabled button (the preview's, while there is
// no copy to show) has its text and border dimmed. The last three rules draw the focus mark of a
// button that the keyboard gave the focus (see keyboard_buttons.h) in place of the toolkit's
// dotted rectangle: a 1 px border in the accent colour, lighter on the choose button, which is
// itself of the accent colour.
const QString STYLE = QStringLiteral(R"(
QWidget { background:#101419; color:#E8EDF2; font-family:"Segoe UI"; font-size:10pt; }
QFrame#Sidebar { background:#0A0D11; border-right:1px solid #2A3139; }
QLabel#Brand { font-size:17pt; font-weight:700; color:#FFF; padding:18px 16px 4px 16px; }
QLabel#SubBrand { color:#7F8B97; padding:0 16px 18px 16px; }
QLabel#Title { font-size:22pt; font-weight:700; color:#FFF; }
QLabel#Hint { color:#94A0AC; }
QLabel#Stage { color:#8EC5FF; font-size:10pt; padding:6px 0; }
QPushButton { background:#1B222A; border:1px solid #303945; border-radius:0; padding:10px 14px; text-align:left; }
QPushButton:hover { background:#242E38; border-color:#4A5868; }
QPushButton#Primary { background:#0F6CBD; border-color:#0F6CBD; color:white; font-weight:600; text-align:center; }
QPushButton#Primary:hover { background:#1677C8; }
QPushButton:disabled { color:#5C6773; border-color:#252C35; }
QPlainTextEdit,QTableWidget,QLineEdit { background:#0C1014; border:1px solid #2A3139; border-radius:0; selection-background-color:#0F6CBD; }
QLineEdit { padding:8px; }
QHeaderView::section { background:#161C22; color:#DDE4EA; padding:7px; border:0; border-right:1px solid #2A3139; border-bottom:1px solid #2A3139; }
QTableCornerButton::section { background:#161C22; border:0; border-right:1px solid #2A3139; border-bottom:1px solid #2A3139; }
QProgressBar { border:1px solid #2A3139; border-radius:0; background:#0C1014; text-align:center; height:20px; }
QProgressBar::chunk { background:#0F6CBD; }
QPushButton[nav="true"]:checked { background:#14283C; border-color:#303945; border-left:4px solid #0F6CBD; color:#FFF; font-weight:600; }
QPlainTextEdit:focus,QTableWidget:focus { border:2px solid #0F6CBD; }
QPushButton:focus { outline:none; }
QPushButton[keyboardFocus="true"] { border-color:#0F6CBD; }
QPushButton#Primary[keyboardFocus="true"] { border-color:#8EC5FF; }
)");

}  // namespace ostrevo
