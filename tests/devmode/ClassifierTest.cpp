#include "AppFolder.h"

#include "devmode/DevSampler.h"
#include "platform/DesktopEntries.h"

#include <gtest/gtest.h>

namespace {
struct P {
    QString name, path;
    double ram = 0, cpu = 0, watts = 0;
    QString cmdline = {};
};

QVector<DevProc> procs(const QVector<P>& list) {
    QVector<DevProc> out;
    qint32 pid = 100;
    for (const auto& p : list) {
        DevProc d;
        d.id = pid++;
        d.name = p.name;
        d.path = p.path;
        d.ramMB = p.ram;
        d.cpu = p.cpu;
        d.watts = p.watts;
        d.cmdline = p.cmdline;
        out.append(d);
    }
    return out;
}

// "id(n procs)" per item, in order.
QString summary(const QVector<DevItem>& items) {
    QStringList out;
    for (const auto& i : items) out << QString("%1[%2](%3)").arg(i.id, devKindTitle(i.kind)).arg(i.procs.size());
    return out.join(" ");
}
}  // namespace

TEST(Classifier, GroupsProcessesIntoWorkloads) {
    AppFolder a;
    const QString chrome = a.program("opt/google/chrome/chrome");
    const QString code = a.program("opt/code/code");
    const QString codeNode = a.program("opt/code/resources/app/node");
    const QString slack = a.program("usr/lib/slack/slack");
    const QString notes = a.program("opt/notes/notes");
    const QString shell = a.program("opt/shell/gnome-shell");
    const QString chromeEntry =
        a.entry("google-chrome", "[Desktop Entry]\nType=Application\nName=Google Chrome\nExec=" + chrome + " %U\n");
    const QString codeEntry =
        a.entry("code", "[Desktop Entry]\nType=Application\nName=Visual Studio Code\nExec=" + code + "\n");
    a.entry("slack", "[Desktop Entry]\nType=Application\nName=Slack\nExec=" + slack + "\n");
    const QString notesEntry = a.entry("notes", "[Desktop Entry]\nType=Application\nName=Notes\nExec=" + notes + "\n");
    a.entry("org.gnome.Shell", "[Desktop Entry]\nType=Application\nName=GNOME Shell\nExec=" + shell + "\n");
    const QString plasma = a.program("usr/bin/plasmashell");
    const QString files = a.program("usr/bin/pcmanfm-qt");
    const QString photos = a.program("opt/spotlight/spotlight");
    a.entry("org.kde.plasmashell", "[Desktop Entry]\nType=Application\nName=Plasma\nExec=" + plasma + "\n");
    a.entry("pcmanfm-qt", "[Desktop Entry]\nType=Application\nName=PCManFM-Qt File Manager\nExec=" + files + "\n");
    // A user's program may carry a name another system gives its own desktop.
    const QString photosEntry =
        a.entry("spotlight", "[Desktop Entry]\nType=Application\nName=Spotlight\nExec=" + photos + "\n");
    const auto apps = DesktopEntries::load({a.data()});
    const QString sdk = a.path("Android/Sdk");

    struct Case {
        const char* what;
        QVector<P> list;
        QString expected;
    };
    const Case cases[] = {
        {"browser helpers join their browser",
         {{"chrome", chrome, 400}, {"chrome (Renderer)", chrome, 200}, {"chrome (GPU)", chrome, 50}},
         "app:" + chromeEntry + "[Browsers](3)"},
        {"node inside an application is the application's; node outside is a dev server",
         {{"code", code, 500}, {"node", codeNode, 100}, {"node", "/usr/bin/node", 80}},
         "app:" + codeEntry + "[Apps](2) srv[Dev servers](1)"},
        {"an unknown application with 299 MB, 9.9 % CPU and 0.49 W is left out",
         {{"notes", notes, 299, 9.9, 0.49}},
         ""},
        {"the same with 300 MB stays", {{"notes", notes, 300}}, "app:" + notesEntry + "[Apps](1)"},
        {"10 % CPU is enough", {{"notes", notes, 1, 10}}, "app:" + notesEntry + "[Apps](1)"},
        // With the per-core estimate, 10 % of one core reads 0.5 W: enough by itself.
        {"0.5 W is enough", {{"notes", notes, 1, 0, 0.5}}, "app:" + notesEntry + "[Apps](1)"},
        {"a known application stays however light",
         {{"slack", slack, 50}},
         "app:" + a.path("share/applications/slack.desktop") + "[Apps](1)"},
        {"the desktop's own shell is never an item", {{"gnome-shell", shell, 900, 50}}, ""},
        {"nor its panel or file manager", {{"plasmashell", plasma, 900, 50}, {"pcmanfm-qt", files, 400, 20}}, ""},
        {"an application named like another system's desktop program is an item",
         {{"spotlight", photos, 400}},
         "app:" + photosEntry + "[Apps](1)"},
        {"npm and vite alone are not a dev server", {{"npm", "/usr/bin/npm", 100}, {"vite", "/usr/bin/vite", 100}}, ""},
        {"with node they are",
         {{"npm", "/usr/bin/npm"}, {"vite", "/usr/bin/vite"}, {"node", "/usr/bin/node"}},
         "srv[Dev servers](3)"},
        {"nodemon counts as node", {{"vite", "/usr/bin/vite"}, {"nodemon", "/usr/bin/nodemon"}}, "srv[Dev servers](2)"},
        {"a lone emulator launcher is dropped", {{"emulator", sdk + "/emulator/emulator"}}, ""},
        {"with its virtual machine it stays",
         {{"emulator", sdk + "/emulator/emulator"},
          {"qemu-system-x86_64", sdk + "/emulator/qemu/linux-x86_64/qemu-system-x86_64", 2000, 0, 0,
           "qemu-system-x86_64 -avd Pixel_8"}},
         "emu[Emulators](2)"},
        {"a qemu started with -avd from elsewhere is an emulator",
         {{"qemu-system-aarch64", "/usr/bin/qemu-system-aarch64", 10, 0, 0,
           "qemu-system-aarch64 -avd P -netdelay none"}},
         "emu[Emulators](1)"},
        {"the user's own virtual machine is not",
         {{"qemu-system-x86_64", "/usr/bin/qemu-system-x86_64", 4000, 90, 0, "qemu-system-x86_64 -m 4G disk.img"}},
         ""},
        {"simulator helpers without a device are dropped", {{"SimRenderServer", "/x/SimRenderServer"}}, ""},
        {"Vorla's own bundle is left out", {{"Vorla", "/home/u/.local/opt/Vorla.app/Contents/bin/vorla", 900}}, ""},
        {"items come largest first",
         {{"notes", notes, 500}, {"code", code, 2048}, {"chrome", chrome, 800}},
         "app:" + codeEntry + "[Apps](1) app:" + chromeEntry + "[Browsers](1) app:" + notesEntry + "[Apps](1)"},
        {"nothing gives nothing", {}, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(summary(DevSampler::group(procs(c.list), apps.get())), c.expected) << c.what;

    // Names: the entry's untranslated name; fixed names for the groups.
    const auto items = DevSampler::group(procs({{"chrome", chrome, 400}, {"node", "/usr/bin/node"}}), apps.get());
    ASSERT_EQ(items.size(), 2);
    EXPECT_EQ(items[0].name, "Google Chrome");
    EXPECT_EQ(items[0].appPath, chromeEntry);
    EXPECT_EQ(items[1].name, "Node & dev servers");
    EXPECT_FALSE(items[1].appPath);
    EXPECT_EQ(items[0].gpu, 0);
}
