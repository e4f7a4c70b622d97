#include "app/window_texts.h"

#include <QFileInfo>

#include <algorithm>

#include "dictionary/dictionary_store.h"

QString Quoted(const QString& text) { return QLatin1Char('"') + text + QLatin1Char('"'); }

QString TrimBlanks(const QString& text) {
  qsizetype start = 0;
  qsizetype end = text.size();
  while (start < end && text.at(start).unicode() <= ' ') ++start;
  while (end > start && text.at(end - 1).unicode() <= ' ') --end;
  return text.mid(start, end - start);
}

bool HoldsBlank(const QString& text) {
  return std::any_of(text.begin(), text.end(), [](QChar c) { return c.unicode() <= ' '; });
}

QString BlankInSearchText() { return QStringLiteral("Veuillez entrer une expression ne comportant aucun espace."); }

QString NotFoundInDictionaryText(const QString& text) {
  return Quoted(text) + QStringLiteral(" n'a pas été trouvé dans le dictionnaire.");
}

QString NotInIndexText(const QString& text) { return Quoted(text) + QStringLiteral(" ne figure pas dans l'index."); }

QString MatchCountText(int32_t matchCount, int32_t rowLimit) {
  QString text = QStringLiteral("Le nombre de mots trouvés répondant à ce critère s'élève à ") +
                 QString::number(matchCount) + QLatin1Char('.');
  if (matchCount > rowLimit)
    text += QStringLiteral(" Seuls les ") + QString::number(rowLimit) + QStringLiteral(" premiers ont été retenus.");
  return text;
}

QString DatabaseOpenFailureText(const TDictionaryStore& store) {
  const QString path = QFileInfo(QString::fromLocal8Bit(store.DatabasePath())).absoluteFilePath();
  const QString crLf = QStringLiteral("\r\n");
  const QString quotedPath = QStringLiteral("    ") + Quoted(path) + crLf;
  if (store.OpenErrorText() == DatabaseNotFoundText)
    return QStringLiteral("Le fichier") + crLf + quotedPath + QStringLiteral("des données du dictionnaire est manquant.");
  return QStringLiteral("Erreur d'initialisation de l'application.") + crLf + QStringLiteral("Le fichier") + crLf +
         quotedPath + QStringLiteral("des données du dictionnaire est défectueux.");
}
