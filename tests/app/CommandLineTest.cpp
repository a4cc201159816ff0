// `quillet` started as a process: help, version and mistakes are answered
// before Qt starts, so they need no display.

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <gtest/gtest.h>

#include <string>

namespace {

// Every profile name the program knows; the help text and each error about an option or profile
// must show all of them.
const QStringList kProfiles = {QStringLiteral("default"),      QStringLiteral("no-roll"),
                               QStringLiteral("no-roll-inverting"), QStringLiteral("no-still-pin"),
                               QStringLiteral("busy"),         QStringLiteral("webcam")};

// exitCode stays -1 when the run timed out or did not end normally, so a test expecting 0 or 2
// then fails.
struct Outcome {
    int exitCode = -1;
    QString out;
    QString err;
};

// Runs the program without a usable display: no X, no Wayland, and a Qt
// platform that does not exist, so anything that needed one would fail.
Outcome RunQuillet(const QStringList& arguments) {
    // Starts from the caller's environment so the program still finds its libraries; only the
    // display settings are taken away.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    // An unknown platform plugin makes any attempt to start the GUI fail outright, so it cannot
    // find a display some other way.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("no-such-platform"));
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(QUILLET_EXECUTABLE), arguments);
    Outcome run;
    // A run still going after 30 s is killed and reaped so it does not outlive the test; the
    // Outcome keeps exitCode -1 and empty output.
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    // On a crash the exit code means nothing, so it stays -1.
    if (process.exitStatus() == QProcess::NormalExit)
        run.exitCode = process.exitCode();
    // Both streams are read only after the process has ended, so nothing written late is missed.
    run.out = QString::fromLocal8Bit(process.readAllStandardOutput());
    run.err = QString::fromLocal8Bit(process.readAllStandardError());
    return run;
}

TEST(CommandLine, HelpListsTheOptionsAndProfilesWithoutADisplay) {
    // The long and the short spelling must give the same help.
    for (const QString& option : {QStringLiteral("--help"), QStringLiteral("-h")}) {
        const Outcome run = RunQuillet({option});
        EXPECT_EQ(run.exitCode, 0) << option.toStdString();
        EXPECT_TRUE(run.err.isEmpty()) << run.err.toStdString();
        for (const QString& word : {QStringLiteral("--help"), QStringLiteral("--version"),
                                    QStringLiteral("--virtual-scanner[=PROFILE]")})
            EXPECT_TRUE(run.out.contains(word)) << word.toStdString();
        // Each profile must appear as a listing entry, indented by two spaces and followed by a
        // space: "  busy " matches, a bare "busy" inside a sentence does not.
        for (const QString& profile : kProfiles)
            EXPECT_TRUE(run.out.contains(QStringLiteral("  ") + profile + QLatin1Char(' ')))
                << profile.toStdString();
    }
}

TEST(CommandLine, VersionWithoutADisplay) {
    const Outcome run = RunQuillet({QStringLiteral("--version")});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(run.out.startsWith(QStringLiteral("Quillet "))) << run.out.toStdString();
    EXPECT_TRUE(run.err.isEmpty());
}

TEST(CommandLine, MistakesAreReportedOnStandardErrorWithStatusTwo) {
    struct Case {
        QStringList arguments;
        QString named; // the mistake, as the message quotes it
    };
    // Covered: an unknown long option and short option, an unknown profile, an empty profile
    // (quoted as ''), an option after --virtual-scanner that must not be taken as its profile, and
    // a stray positional argument.
    const Case cases[] = {
        {{QStringLiteral("--no-such-option")}, QStringLiteral("--no-such-option")},
        {{QStringLiteral("-x")}, QStringLiteral("-x")},
        {{QStringLiteral("--virtual-scanner=nope")}, QStringLiteral("nope")},
        {{QStringLiteral("--virtual-scanner=")}, QStringLiteral("''")},
        {{QStringLiteral("--virtual-scanner"), QStringLiteral("--bogus")},
         QStringLiteral("--bogus")},
        {{QStringLiteral("stray")}, QStringLiteral("stray")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(u' ').toStdString());
        const Outcome run = RunQuillet(c.arguments);
        // A mistake ends with status 2 and writes nothing to standard output.
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_TRUE(run.out.isEmpty());
        EXPECT_TRUE(run.err.contains(c.named)) << run.err.toStdString();
        // An unknown option or profile lists the names there are.
        if (c.named != QStringLiteral("stray")) {
            // Every mistake except the stray argument must list all the profiles.
            for (const QString& profile : kProfiles)
                EXPECT_TRUE(run.err.contains(profile)) << run.err.toStdString();
        }
    }
}

} // namespace
