#include "messages/catalogue.h"

#include "platform/locale.h"

#include <algorithm>
#include <array>

namespace zelvo {
namespace {

struct Entry {
    int id;
    std::string_view english;
    std::string_view japanese;
};

// Leading and trailing blanks are part of the texts.
constexpr std::array kEntries = {
    Entry{101, "version(flash) (&A)...", "ﾊﾞｰｼﾞｮﾝ情報(flash) (&A)..."},
    // Our addition: sets or clears the production record's file.
    Entry{102, "record file (&R)...", "記録ファイル (&R)..."},
    Entry{201, " No.001 Download error", " No.001 ダウンロードエラー"},
    Entry{203, " No.003 Timeout error", " No.003 タイムアウトエラー"},
    Entry{204, " No.004 Retry error", " No.004 リトライエラー"},
    Entry{206, " No.006 Unable to open COM port.", " No.006 COMポートがオープンできません"},
    Entry{207, " No.007 Unable to open download file.",
          " No.007 ダウンロードファイルがオープンできません"},
    Entry{209, " No.008 Unable to gain file size.", " No.008 ファイルサイズの取得ができません"},
    Entry{210, " No.009 Unable to gain COM port info.",
          " No.009 COMポートの設定情報を取得できません"},
    Entry{211, " No.010 Unable to change COM port setting.",
          " No.010 COMポートの設定情報を変更できません"},
    Entry{212, " No.011 Communication error", " No.011 通信エラー"},
    Entry{213, " No.012 Unable to return from communication error",
          " No.012 通信エラーから復帰できません"},
    Entry{215, " No.014 Blankcheck error", " No.014 ブランクチェックエラー"},
    Entry{216, " No.015 COM port write error", " No.015 COMポート書き込みエラー"},
    Entry{218, " No.016 COM port read error", " No.016 COMポート読み込みエラー"},
    Entry{220, " No.017 File access error", " No.017 ファイルアクセスエラー"},
    Entry{227, " Please try again download after\nlook it over again more carefully\n",
          " もう一度各設定を確認後\nダウンロードを実行してください"},
    Entry{230, " No.018 Chip definition does not match its memory map.",
          " No.018 チップ定義がメモリマップと一致しません"},
    Entry{231, " No.019 Wrong Copy range.", " No.019 コピー範囲が不適切です"},
    Entry{232, " No.020 Download file is too long.", " No.020 ダウンロードファイルが長すぎます"},
    Entry{233, " No.021 No line rate for the selected clock.",
          " No.021 選択したクロックの通信速度がありません"},
    Entry{234, " No.022 The \"Write File\" has no data for the flash of this chip.",
          " No.022 \"Write File\" にこのチップのフラッシュに入るデータがありません"},
    Entry{236, " No.024 Chip definition has a value out of range.",
          " No.024 チップ定義に範囲外の値があります"},
    Entry{280, "\n This program abort by fatal error.",
          "\n 復帰困難なエラーが発生したのでプログラムを終了します "},
    Entry{281, " fatal error\n This program abort.",
          "中に復帰困難なエラーが\n 発生したのでプログラムを終了します "},
    Entry{301, " Erase ", " Erase "},
    Entry{302, " Blank Check ", " Blank Check "},
    Entry{303, " Write+Verify ", " Write+Verify "},
    Entry{304, " Read ", " Read "},
    Entry{305, " Compare ", " Compare "},
    Entry{306, " All ", " All "},
    Entry{307, " Download ", " Download "},
    Entry{308, " Copy ", " Copy "},
    Entry{401, " No.101 Please set \"Write File\"", " No.101 \"Write File\" を設定してください"},
    Entry{402, " No.102 Batch command execution error",
          " No.102 バッチコマンド実行でエラーが発生しました"},
    Entry{403, " No.103 Wrong \"Write File\".", " No.103 \"Write File\" が不適切です"},
    Entry{404, " No.104 Read file open unable.", " No.104 リードファイルがオープンできません"},
    Entry{502, " Making binary file", " バイナリファイル作成中"},
    Entry{503, " Comparing file size", " ファイルサイズ比較中"},
    Entry{504, " Comparing file contents", " ファイル内容比較中"},
    Entry{510, " Erasing", " Erasing"},
    Entry{511, " Blank Checking", " Blank Checking"},
    Entry{513, " Writing+Verifing", " Writing+Verifing"},
    Entry{514, " Reading", " Reading"},
    Entry{516, " Downloading", " Downloading"},
    Entry{517, " Copying ", " Copying "},
    // Detail lines and notes: %1, %2, ... stand for the values formatText() puts in.
    Entry{601, "%1 bytes of the Write File lie outside the flash (%2) and are not written: %3",
          "Write File の %1 バイトはフラッシュ (%2) の外にあるため書き込まれません: %3"},
    Entry{602, "The Write File has %1 bytes at %2; the flash of %3 is %4.",
          "Write File のデータ %1 バイトは %2 にあります。%3 のフラッシュは %4 です。"},
    Entry{603, "%1: %2 is %3; it must lie between 000000H and FFFFFFH.",
          "%1: %2 が %3 です。000000H から FFFFFFH の間でなければなりません。"},
    Entry{604, "The Write File changed while it was converted; run the operation again.",
          "変換中に Write File が変更されました。もう一度実行してください。"},
    Entry{605, "Cannot replace the image %1: %2", "イメージ %1 を置き換えられません: %2"},
    Entry{606, "The image has %1 bytes; the flash of this chip has %2.",
          "イメージは %1 バイトですが、このチップのフラッシュは %2 バイトです。"},
    Entry{607, "The converter says: %1", "変換ツールのメッセージ: %1"},
    Entry{608, "%1 is not a regular file.", "%1 は通常のファイルではありません。"},
    Entry{609, "The Write File has no data records.", "Write File にデータレコードがありません。"},
    Entry{610, "The data read so far is in %1.", "ここまでに読み出したデータは %1 にあります。"},
    Entry{611, "The data read so far is in %1; %2 is unchanged.",
          "ここまでに読み出したデータは %1 にあります。%2 は変更されていません。"},
    Entry{
        612, "The Write File changed after this run's image was made; run again.",
        "この実行のイメージを作成した後で Write File が変更されました。もう一度実行してください。"},
    Entry{613, "From now on every operation is recorded in %1.",
          "これから各操作の結果を %1 に記録します。"},
    Entry{614, "Operations are no longer recorded in %1.", "%1 への操作の記録を終了しました。"},
    Entry{615,
          "The record of this operation could not be written to %1: %2\nThis note does not come "
          "again until a record has been written.",
          "この操作の記録を %1 に書き込めませんでした: %2\n記録が書き込まれるまで、この通知は再び"
          "表示されません。"},
    Entry{690, "not found", "見つかりません"},
    Entry{691, "serial %1", "シリアル番号 %1"},
};

} // namespace

std::string_view catalogueText(int id, Language language) {
    const auto* it =
        std::find_if(kEntries.begin(), kEntries.end(), [id](const Entry& e) { return e.id == id; });
    if (it == kEntries.end()) {
        return {};
    }
    return language == Language::Japanese ? it->japanese : it->english;
}

std::string formatText(int id, Language language, std::initializer_list<std::string> values) {
    const std::string_view pattern = catalogueText(id, language);
    std::string text;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '%' && i + 1 < pattern.size() && pattern[i + 1] >= '1' &&
            pattern[i + 1] <= '9') {
            const auto index = static_cast<std::size_t>(pattern[i + 1] - '1');
            if (index < values.size()) {
                text += *(values.begin() + static_cast<std::ptrdiff_t>(index));
            }
            ++i;
        } else {
            text += pattern[i];
        }
    }
    return text;
}

Language userInterfaceLanguage() {
    return userLocaleIsJapanese() ? Language::Japanese : Language::English;
}

ComposedMessage composeMessage(int id, Severity severity, Outcome outcome, Language language,
                               const std::string& detail) {
    std::string text(catalogueText(id, language));
    if (outcome == Outcome::Ok) {
        text += "OK !!";
    } else if (outcome == Outcome::Ng) {
        text += "NG !!";
    }
    ComposedMessage composed;
    const std::string detailLine = detail.empty() ? std::string() : "\n " + detail;
    switch (severity) {
    case Severity::Info:
        composed.text = std::move(text) + detailLine;
        composed.icon = MessageIcon::Information;
        return composed;
    case Severity::Error:
        composed.text = "ERROR !!\n " + text;
        break;
    case Severity::Fatal:
        composed.text = "ERROR !!\n " + text + std::string(catalogueText(280, language));
        break;
    case Severity::FatalInOperation:
        composed.text = "ERROR !!\n " + text + std::string(catalogueText(281, language));
        break;
    }
    composed.text += detailLine;
    composed.icon = MessageIcon::Warning;
    return composed;
}

} // namespace zelvo
