#include "ui/text_table.h"

#include <array>
#include <cstddef>

namespace GameLauncher {
namespace {

struct TextRow {
  TextId id;
  std::array<const char*, kTextLanguageCount> texts;  // English, Portuguese, Vietnamese, Chinese
};

// clang-format off
constexpr TextRow kRows[] = {
    {1, {"Version %s", "Versão %s", "Phiên bản %s", "版本 %s"}},
    {2, {"Verifying app version...", "Verificando a versão do aplicativo...", "Đang kiểm tra phiên bản ứng dụng...", "正在检查应用程序版本..."}},
    {3, {"Scanning files: %.2f%% complete", "Analisando arquivos: %.2f%% concluído", "Quá trình quét tập tin: %.2f%% hoàn tất", "扫描文件：%.2f%% 完成"}},
    {4, {"File update in progress: %.02f%%", "Atualização em andamento: %.02f%%", "Đang cập nhật tệp tin: %.02f%%", "文件更新中：%.02f%%"}},
    {5, {"Update finished successfully. (%s)", "Atualização finalizada com sucesso. (%s)", "Đã cập nhật xong. (%s)", "更新已成功完成。(%s)"}},
    {6, {"Computing optimal routes...", "Calculando rotas ideais...", "Tính toán các tuyến đường tối ưu...", "正在计算最佳路线…"}},
    {7, {"All set! Enjoy your game!", "Tudo pronto! Aproveite o jogo!", "Tất cả đã sẵn sàng! Chơi ngay!", "一切就绪！享受游戏吧！"}},
    {8, {"sec", "seg", "giây", "秒"}},
    {9, {"min", "min", "phút", "分钟"}},
    {10, {"left", "faltando", "còn lại", "剩余"}},
    {11, {"remaining", "restante", "thời gian còn lại", "剩余时间"}},
    {12, {"Updating in progress...", "Atualização em andamento...", "Đang tiến hành cập nhật...", "正在更新中..."}},
    {13, {"An update is currently in progress. Do you want to exit?", "Uma atualização está em andamento. Deseja sair?", "Một bản cập nhật đang diễn ra. Bạn có muốn thoát không?", "当前正在更新。你想退出吗？"}},
    {14, {"Fix Files", "Corrigir Arquivos", "Sửa chữa Tệp", "修复文件"}},
    {15, {"This will check all files. This might take a few minutes. Continue?", "Isto irá verificar todos os arquivos. Pode levar alguns minutos. Continuar?", "Điều này sẽ kiểm tra tất cả các tệp. Có thể mất vài phút. Tiếp tục?", "这将检查所有文件。可能需要几分钟。继续吗？"}},
    {16, {"Game launch failed", "Falha ao iniciar o jogo", "Không thể khởi động trò chơi", "游戏启动失败"}},
    {17, {"Cannot start game without confirming installation or updating.", "Não é possível iniciar o jogo sem confirmar a instalação ou atualizar.", "Không thể bắt đầu trò chơi mà không xác nhận cài đặt hoặc cập nhật.", "在未确认安装或更新的情况下无法启动游戏。"}},
    {18, {"Game start failure", "Falha ao começar o jogo", "Không thể bắt đầu trò chơi", "游戏启动失败"}},
    {19, {"For support, contact us via forum or ticket, and attach a screenshot of this error.", "Para suporte, entre em contato via fórum ou ticket e anexe uma captura de tela deste erro.", "Để được hỗ trợ, hãy liên hệ qua diễn đàn hoặc vé và đính kèm ảnh chụp màn hình lỗi này.", "如需支持，请通过论坛或工单联系我们，并附上此错误的屏幕截图。"}},
    {20, {"System Maintenance", "Manutenção do Sistema", "Bảo trì hệ thống", "系统维护"}},
    {21, {"Error", "Erro", "Lỗi", "誤差"}},
    {22, {"Failed to run dxwebsetup.exe", "Falha ao executar dxwebsetup.exe", "Không thể chạy dxwebsetup.exe", "无法运行 dxwebsetup.exe"}},
    {23, {"Failed to run vc_redist.x86.exe", "Falha ao executar vc_redist.x86.exe", "Không thể chạy vc_redist.x86.exe", "无法运行 vc_redist.x86.exe"}},
    {24, {"Update error, please restart your system!", "Erro de atualização, reinicie seu sistema!", "Lỗi cập nhật, vui lòng khởi động lại hệ thống của bạn!", "更新错误，请重启您的系统！"}},
    {25, {"Update process terminated", "Processo de atualização terminado", "Quá trình cập nhật đã kết thúc", "更新过程已终止"}},
    {26, {"Failed to run vc_redist.x64.exe", "Falha ao executar vc_redist.x64.exe", "Không thể chạy vc_redist.x64.exe", "无法运行 vc_redist.x64.exe"}},
    {27, {"Verifying dependencies...", "Verificando dependências...", "Đang kiểm tra phụ thuộc...", "正在验证依赖项..."}},
    {50, {"WebSite", "Site", "Trang mạng", "網站"}},
    {51, {"Support", "Suporte", "Hỗ trợ", "支持"}},
    {52, {"START", "JOGAR", "BẮT ĐẦU", "开始"}},
    {100, {"User ID", "ID de Usuário", "ID người dùng", "用户 ID"}},
    {101, {"Display Resolution", "Resolução de Tela", "Độ phân giải màn hình", "显示分辨率"}},
    {102, {"Choose Language", "Escolha o Idioma", "Chọn Ngôn ngữ", "选择语言"}},
    {103, {"File Repair", "Reparar Arquivo", "Sửa chữa Tệp", "修理文件"}},
    {104, {"Tap to Start", "Toque para Começar", "Chạm để bắt đầu", "点击开始"}},
    {105, {"Sound Options:", "Opções de som:", "Tùy chọn âm thanh:", "声音选项："}},
    {106, {"Window Options:", "Opções de janela:", "Tùy chọn cửa sổ:", "窗口選項："}},
    {107, {"Audio Effects", "Efeitos de Áudio", "Hiệu ứng âm thanh", "音频效果"}},
    {108, {"Music", "Música", "Âm nhạc", "音乐"}},
    {109, {"Windowed Mode", "Modo Janela", "Chế độ cửa sổ", "窗口模式"}},
    {110, {"Volume Control:", "Controle de Volume:", "Điều khiển âm lượng:", "音量控制："}},
    {111, {"Apply", "Aplicar", "đồng ý", "好的"}},
    {112, {"Dismiss", "Cancelar", "Hủy bỏ", "取消"}},
    {113, {"Enable 32-bit (x86) Mode", "Ativar Modo 32 bits (x86)", "Kích hoạt Chế độ 32-bit (x86)", "启用 32 位 (x86) 模式"}},
    {114, {"App Settings", "Configurações do App", "Cài đặt Ứng dụng", "应用程序设置"}},
    {115, {"Advanced Settings", "Configurações Avançadas", "Cài đặt Nâng cao", "高级设置"}},
    {116, {"Auto Mode - Faster Performance", "Modo Automático - Desempenho Mais Rápido", "Chế độ Tự động - Hiệu suất Nhanh hơn", "自动模式 - 更快的性能"}},
    {117, {"Preferred Route", "Rota Preferencial", "Đường đi Ưu tiên", "首选路线"}},
    {118, {"%s - Latency: %d ms", "%s - Latência: %d ms", "%s - Độ trễ: %d ms", "%s - 延迟：%d ms"}},
    {119, {"Direct Link", "Conexão Direta", "Liên kết Trực tiếp", "直接链接"}},
    {120, {"The game settings could not be saved because config.json cannot be read or written right now. Close the game and try again.", "As configurações do jogo não puderam ser salvas porque o config.json não pode ser lido ou gravado agora. Feche o jogo e tente novamente.", "Không thể lưu cài đặt trò chơi vì hiện không thể đọc hoặc ghi config.json. Hãy đóng trò chơi và thử lại.", "无法保存游戏设置，因为当前无法读取或写入 config.json。请关闭游戏后重试。"}},
    {121, {"Minimize", "Minimizar", "Thu nhỏ", "最小化"}},
    {122, {"Close", "Fechar", "Đóng", "关闭"}},
    {123, {"Download Speed Limit", "Limite de Velocidade de Download", "Giới hạn tốc độ tải xuống", "下载速度限制"}},
    {124, {"No limit", "Sem limite", "Không giới hạn", "不限速"}},
    {130, {"Not enough disk space", "Espaço em disco insuficiente", "Không đủ dung lượng ổ đĩa", "磁盘空间不足"}},
    {131, {"The update needs %s of free space, but the game's drive has only %s free. Free up some space and restart the app.", "A atualização precisa de %s de espaço livre, mas a unidade do jogo tem apenas %s livres. Libere espaço e reinicie o aplicativo.", "Bản cập nhật cần %s dung lượng trống, nhưng ổ đĩa chứa trò chơi chỉ còn %s. Hãy giải phóng dung lượng rồi khởi động lại ứng dụng.", "本次更新需要 %s 的可用空间，但游戏所在磁盘仅剩 %s。请释放一些空间后重新启动应用程序。"}},
};
// clang-format on

// Ids are small (1 to 139), so a dense index by id is both simplest and fastest.
constexpr TextId kIndexSize = 140;
std::array<const TextRow*, kIndexSize> g_index{};
TextLanguage g_currentLanguage = TextLanguage::English;

}  // namespace

void BuildTextTable() {
  for (const TextRow& row : kRows) g_index[row.id] = &row;
}

const char* GetText(TextId id, TextLanguage language) {
  if (id >= kIndexSize || g_index[id] == nullptr) return "";
  return g_index[id]->texts[static_cast<std::size_t>(language)];
}

const char* GetText(TextId id) { return GetText(id, g_currentLanguage); }

TextLanguage CurrentLanguage() { return g_currentLanguage; }

void SetCurrentLanguage(int index) {
  g_currentLanguage =
      (index >= 1 && index <= 3) ? static_cast<TextLanguage>(index) : TextLanguage::English;
}

}  // namespace GameLauncher
