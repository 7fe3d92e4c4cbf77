#include "ui/text_table.h"

#include <array>
#include <cstddef>

namespace GameLauncher {
namespace {

// The position of a row in the table means nothing, because rows are found through their id. An id
// should appear once: with two rows of the same id, the later one would win in the index.
struct TextRow {
  TextId id;
  // The column order has to match the numeric values of TextLanguage, since GetText uses the
  // language itself as the subscript. Give all the columns of a new row: one left out still
  // compiles, but becomes a null pointer that GetText would hand on instead of "". Format texts
  // need the same conversions in the same order in every column, as one set of arguments serves
  // them all; RouteLatency takes %s and then %d in each language.
  std::array<const char*, kTextLanguageCount> texts;  // English, Portuguese, Vietnamese, Chinese
};

// clang-format off
constexpr TextRow kRows[] = {
    {TextId::VersionLine, {"Version %s", "Versão %s", "Phiên bản %s", "版本 %s"}},
    {TextId::CheckingVersion, {"Verifying app version...", "Verificando a versão do aplicativo...", "Đang kiểm tra phiên bản ứng dụng...", "正在检查应用程序版本..."}},
    {TextId::ScanningFiles, {"Scanning files: %.2f%% complete", "Analisando arquivos: %.2f%% concluído", "Quá trình quét tập tin: %.2f%% hoàn tất", "扫描文件：%.2f%% 完成"}},
    {TextId::UpdatingFiles, {"File update in progress: %.02f%%", "Atualização em andamento: %.02f%%", "Đang cập nhật tệp tin: %.02f%%", "文件更新中：%.02f%%"}},
    {TextId::UpdateFinished, {"Update finished successfully. (%s)", "Atualização finalizada com sucesso. (%s)", "Đã cập nhật xong. (%s)", "更新已成功完成。(%s)"}},
    {TextId::ComputingRoutes, {"Computing optimal routes...", "Calculando rotas ideais...", "Tính toán các tuyến đường tối ưu...", "正在计算最佳路线…"}},
    {TextId::Ready, {"All set! Enjoy your game!", "Tudo pronto! Aproveite o jogo!", "Tất cả đã sẵn sàng! Chơi ngay!", "一切就绪！享受游戏吧！"}},
    {TextId::SecondWord, {"sec", "seg", "giây", "秒"}},
    {TextId::MinuteWord, {"min", "min", "phút", "分钟"}},
    {TextId::LeftWord, {"left", "faltando", "còn lại", "剩余"}},
    {TextId::RemainingWord, {"remaining", "restante", "thời gian còn lại", "剩余时间"}},
    {TextId::ExitCaption, {"Updating in progress...", "Atualização em andamento...", "Đang tiến hành cập nhật...", "正在更新中..."}},
    {TextId::ExitQuestion, {"An update is currently in progress. Do you want to exit?", "Uma atualização está em andamento. Deseja sair?", "Một bản cập nhật đang diễn ra. Bạn có muốn thoát không?", "当前正在更新。你想退出吗？"}},
    {TextId::RepairCaption, {"Fix Files", "Corrigir Arquivos", "Sửa chữa Tệp", "修复文件"}},
    {TextId::RepairQuestion, {"This will check all files. This might take a few minutes. Continue?", "Isto irá verificar todos os arquivos. Pode levar alguns minutos. Continuar?", "Điều này sẽ kiểm tra tất cả các tệp. Có thể mất vài phút. Tiếp tục?", "这将检查所有文件。可能需要几分钟。继续吗？"}},
    {TextId::NotReadyCaption, {"Game launch failed", "Falha ao iniciar o jogo", "Không thể khởi động trò chơi", "游戏启动失败"}},
    {TextId::NotReadyText, {"Cannot start game without confirming installation or updating.", "Não é possível iniciar o jogo sem confirmar a instalação ou atualizar.", "Không thể bắt đầu trò chơi mà không xác nhận cài đặt hoặc cập nhật.", "在未确认安装或更新的情况下无法启动游戏。"}},
    {TextId::StartFailedCaption, {"Game start failure", "Falha ao começar o jogo", "Không thể bắt đầu trò chơi", "游戏启动失败"}},
    {TextId::StartFailedText, {"For support, contact us via forum or ticket, and attach a screenshot of this error.", "Para suporte, entre em contato via fórum ou ticket e anexe uma captura de tela deste erro.", "Để được hỗ trợ, hãy liên hệ qua diễn đàn hoặc vé và đính kèm ảnh chụp màn hình lỗi này.", "如需支持，请通过论坛或工单联系我们，并附上此错误的屏幕截图。"}},
    {TextId::MaintenanceCaption, {"System Maintenance", "Manutenção do Sistema", "Bảo trì hệ thống", "系统维护"}},
    {TextId::ErrorCaption, {"Error", "Erro", "Lỗi", "誤差"}},
    {TextId::DirectXSetupFailed, {"Failed to run dxwebsetup.exe", "Falha ao executar dxwebsetup.exe", "Không thể chạy dxwebsetup.exe", "无法运行 dxwebsetup.exe"}},
    {TextId::VcRuntimeX86Failed, {"Failed to run vc_redist.x86.exe", "Falha ao executar vc_redist.x86.exe", "Không thể chạy vc_redist.x86.exe", "无法运行 vc_redist.x86.exe"}},
    {TextId::UpdateFailed, {"Update error, please restart your system!", "Erro de atualização, reinicie seu sistema!", "Lỗi cập nhật, vui lòng khởi động lại hệ thống của bạn!", "更新错误，请重启您的系统！"}},
    {TextId::UpdateTerminated, {"Update process terminated", "Processo de atualização terminado", "Quá trình cập nhật đã kết thúc", "更新过程已终止"}},
    {TextId::VcRuntimeX64Failed, {"Failed to run vc_redist.x64.exe", "Falha ao executar vc_redist.x64.exe", "Không thể chạy vc_redist.x64.exe", "无法运行 vc_redist.x64.exe"}},
    {TextId::VerifyingDependencies, {"Verifying dependencies...", "Verificando dependências...", "Đang kiểm tra phụ thuộc...", "正在验证依赖项..."}},
    {TextId::WebSiteButton, {"WebSite", "Site", "Trang mạng", "網站"}},
    {TextId::SupportButton, {"Support", "Suporte", "Hỗ trợ", "支持"}},
    {TextId::PlayButton, {"START", "JOGAR", "BẮT ĐẦU", "开始"}},
    {TextId::UsernameLabel, {"User ID", "ID de Usuário", "ID người dùng", "用户 ID"}},
    {TextId::ResolutionLabel, {"Display Resolution", "Resolução de Tela", "Độ phân giải màn hình", "显示分辨率"}},
    {TextId::LanguageLabel, {"Choose Language", "Escolha o Idioma", "Chọn Ngôn ngữ", "选择语言"}},
    {TextId::RepairButton, {"File Repair", "Reparar Arquivo", "Sửa chữa Tệp", "修理文件"}},
    {TextId::TapToStart, {"Tap to Start", "Toque para Começar", "Chạm để bắt đầu", "点击开始"}},
    {TextId::SoundOptionsLabel, {"Sound Options:", "Opções de som:", "Tùy chọn âm thanh:", "声音选项："}},
    {TextId::WindowOptionsLabel, {"Window Options:", "Opções de janela:", "Tùy chọn cửa sổ:", "窗口選項："}},
    {TextId::AudioEffectsOption, {"Audio Effects", "Efeitos de Áudio", "Hiệu ứng âm thanh", "音频效果"}},
    {TextId::MusicOption, {"Music", "Música", "Âm nhạc", "音乐"}},
    {TextId::WindowedModeOption, {"Windowed Mode", "Modo Janela", "Chế độ cửa sổ", "窗口模式"}},
    {TextId::VolumeLabel, {"Volume Control:", "Controle de Volume:", "Điều khiển âm lượng:", "音量控制："}},
    {TextId::ApplyButton, {"Apply", "Aplicar", "đồng ý", "好的"}},
    {TextId::DismissButton, {"Dismiss", "Cancelar", "Hủy bỏ", "取消"}},
    {TextId::Enable32BitOption, {"Enable 32-bit (x86) Mode", "Ativar Modo 32 bits (x86)", "Kích hoạt Chế độ 32-bit (x86)", "启用 32 位 (x86) 模式"}},
    {TextId::AppSettingsButton, {"App Settings", "Configurações do App", "Cài đặt Ứng dụng", "应用程序设置"}},
    {TextId::AdvancedSettingsLabel, {"Advanced Settings", "Configurações Avançadas", "Cài đặt Nâng cao", "高级设置"}},
    {TextId::AutomaticRouteOption, {"Auto Mode - Faster Performance", "Modo Automático - Desempenho Mais Rápido", "Chế độ Tự động - Hiệu suất Nhanh hơn", "自动模式 - 更快的性能"}},
    {TextId::PreferredRouteLabel, {"Preferred Route", "Rota Preferencial", "Đường đi Ưu tiên", "首选路线"}},
    {TextId::RouteLatency, {"%s - Latency: %d ms", "%s - Latência: %d ms", "%s - Độ trễ: %d ms", "%s - 延迟：%d ms"}},
    {TextId::DirectLinkOption, {"Direct Link", "Conexão Direta", "Liên kết Trực tiếp", "直接链接"}},
    {TextId::GameSettingsNotSaved, {"The game settings could not be saved because config.json cannot be read or written right now. Close the game and try again.", "As configurações do jogo não puderam ser salvas porque o config.json não pode ser lido ou gravado agora. Feche o jogo e tente novamente.", "Không thể lưu cài đặt trò chơi vì hiện không thể đọc hoặc ghi config.json. Hãy đóng trò chơi và thử lại.", "无法保存游戏设置，因为当前无法读取或写入 config.json。请关闭游戏后重试。"}},
    {TextId::MinimizeButton, {"Minimize", "Minimizar", "Thu nhỏ", "最小化"}},
    {TextId::CloseButton, {"Close", "Fechar", "Đóng", "关闭"}},
    {TextId::DownloadRateLabel, {"Download Speed Limit", "Limite de Velocidade de Download", "Giới hạn tốc độ tải xuống", "下载速度限制"}},
    {TextId::NoDownloadRateLimit, {"No limit", "Sem limite", "Không giới hạn", "不限速"}},
    {TextId::NotEnoughSpaceCaption, {"Not enough disk space", "Espaço em disco insuficiente", "Không đủ dung lượng ổ đĩa", "磁盘空间不足"}},
    {TextId::NotEnoughSpaceText, {"The update needs %s of free space, but the game's drive has only %s free. Free up some space and restart the app.", "A atualização precisa de %s de espaço livre, mas a unidade do jogo tem apenas %s livres. Libere espaço e reinicie o aplicativo.", "Bản cập nhật cần %s dung lượng trống, nhưng ổ đĩa chứa trò chơi chỉ còn %s. Hãy giải phóng dung lượng rồi khởi động lại ứng dụng.", "本次更新需要 %s 的可用空间，但游戏所在磁盘仅剩 %s。请释放一些空间后重新启动应用程序。"}},
    {TextId::UpdateServerUnreachable, {"Cannot reach the update server, trying again...", "Não foi possível conectar ao servidor de atualização, tentando novamente...", "Không kết nối được với máy chủ cập nhật, đang thử lại...", "无法连接更新服务器，正在重试…"}},
    {TextId::DownloadServerUnreachable, {"Cannot reach the download server, trying again (attempt %d of %d)...", "Não foi possível conectar ao servidor de download, tentando novamente (tentativa %d de %d)...", "Không kết nối được với máy chủ tải xuống, đang thử lại (lần %d/%d)...", "无法连接下载服务器，正在重试（第 %d 次，共 %d 次）…"}},
    {TextId::RetryButton, {"Retry", "Tentar novamente", "Thử lại", "重试"}},
    {TextId::UpdatePaused, {"Update paused: %.02f%% complete", "Atualização pausada: %.02f%% concluído", "Đã tạm dừng cập nhật: %.02f%% hoàn tất", "更新已暂停：%.02f%% 完成"}},
    {TextId::PauseButton, {"Pause download", "Pausar download", "Tạm dừng tải xuống", "暂停下载"}},
    {TextId::ResumeButton, {"Resume download", "Retomar download", "Tiếp tục tải xuống", "继续下载"}},
    {TextId::OkButton, {"OK", "OK", "OK", "确定"}},
    {TextId::YesButton, {"Yes", "Sim", "Có", "是"}},
    {TextId::NoButton, {"No", "Não", "Không", "否"}},
    {TextId::RepairToolTip, {"Repair: restarts the launcher and checks every game file", "Reparar: reinicia o launcher e verifica todos os arquivos do jogo", "Sửa lỗi: khởi động lại trình khởi chạy và kiểm tra toàn bộ tệp trò chơi", "修复：重新启动启动器并检查所有游戏文件"}},
};
// clang-format on

// Ids are small (1 to 141), so a dense index by id is both simplest and fastest.
constexpr std::uint32_t kIndexSize = 142;
// Slots without a row stay null, which is how GetText recognises the gaps in the numbering, such
// as 0, 28 to 49 and 125 to 129. The pointers lead into kRows, which has static storage, so they
// never dangle.
std::array<const TextRow*, kIndexSize> g_index{};
// A plain variable without a lock: a change must not overlap with lookups on another thread.
TextLanguage g_currentLanguage = TextLanguage::English;

}  // namespace

void BuildTextTable() {
  // The store has no range check, so an id of 140 or more needs a larger kIndexSize before its row
  // is added. Running the loop again is harmless, as it stores the same pointers.
  for (const TextRow& row : kRows) g_index[static_cast<std::uint32_t>(row.id)] = &row;
}

// For RouteLatency in Vietnamese, id 118 selects slot 118, whose row gives column 2, "%s - Độ trễ:
// %d ms". The result points at a string literal, so the caller must neither free nor modify it.
// The language is not range-checked here and has to be one of the four enumerators.
const char* GetText(TextId id, TextLanguage language) {
  const auto index = static_cast<std::uint32_t>(id);
  // The bound is tested first, so the slot is read only when it exists. Id 140 stops at the bound;
  // id 139 passes it but finds a null slot. Both give "", which callers can use as a string
  // without a null test.
  if (index >= kIndexSize || g_index[index] == nullptr) return "";
  return g_index[index]->texts[static_cast<std::size_t>(language)];
}

// The language is read at the moment of the call. A pointer obtained earlier keeps showing the old
// language after a change, so visible texts have to be looked up again.
const char* GetText(TextId id) { return GetText(id, g_currentLanguage); }

TextLanguage CurrentLanguage() { return g_currentLanguage; }

void SetCurrentLanguage(int index) {
  // The range test comes before the cast, so whatever number arrives, the stored language is a
  // valid column for GetText: 3 gives Chinese, while 0, -1 and 4 all give English. A further
  // language needs this upper bound raised as well as a new column in every row.
  g_currentLanguage =
      (index >= 1 && index <= 3) ? static_cast<TextLanguage>(index) : TextLanguage::English;
}

}  // namespace GameLauncher
