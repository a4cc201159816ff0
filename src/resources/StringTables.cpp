/*
 * Builds the program's localized texts into string blocks per language and hands them out by
 * language and block number. Each table's StoredString list is first placed into the slots of its
 * declared blocks. Every block is then flattened into one char16_t vector of kStringsPerBlock
 * entries, each a count followed by that many characters, with a zero count for an empty slot.
 * Find returns a pointer into that vector, which the text loader walks entry by entry.
 * ProgramStringTables builds the store for the eight tables below once, so those pointers last to
 * the end of the process.
 */
#include "resources/StringTables.h"

#include <stdexcept>
#include <string>

// A malformed table makes the constructor throw std::invalid_argument: an id whose block is not in
// the language's block list, an id given twice in one language, or a text longer than 0xFFFF
// characters.
StringBlockStore::StringBlockStore(std::span<const LanguageStrings> languages) {
    for (const LanguageStrings& table : languages) {
        languages_.push_back(table.language);
        // Slots of this language only, keyed by block number; a slot left null is flattened as an
        // empty entry.
        std::map<std::uint16_t, std::vector<const char16_t*>> entries;
        for (std::uint16_t block : table.blocks) {
            // Every declared block starts with all of its slots empty, so a declared block with no
            // strings at all is still stored.
            entries[block].assign(kStringsPerBlock, nullptr);
        }
        for (const StoredString& string : table.strings) {
            // Block numbers start at 1: with 16 strings per block, id 131 gives 131 / 16 + 1 = 9
            // and slot 131 % 16 = 3, and id 176 gives block 12, slot 0.
            const std::uint32_t blockNumber = string.id / kStringsPerBlock + 1;
            // A block number above 0xFFFF cannot be a key of the map, so it counts as not found
            // instead of being cut to 16 bits and landing in some other block.
            const auto block = blockNumber <= 0xFFFF
                                   ? entries.find(static_cast<std::uint16_t>(blockNumber))
                                   : entries.end();
            if (block == entries.end()) {
                throw std::invalid_argument("string id outside the stored blocks");
            }
            // A reference to the slot itself, so the assignment below fills the map's vector.
            const char16_t*& entry = block->second[string.id % kStringsPerBlock];
            if (entry != nullptr) {
                throw std::invalid_argument("string id given twice");
            }
            entry = string.text;
        }
        for (const auto& [blockNumber, texts] : entries) {
            std::vector<char16_t>& data = blocks_[{table.language, blockNumber}];
            for (const char16_t* text : texts) {
                // A null slot counts as length 0, so it adds only a zero count and no characters.
                const std::size_t length =
                    text != nullptr ? std::char_traits<char16_t>::length(text) : 0;
                if (length > 0xFFFF) {
                    throw std::invalid_argument("string longer than a count can hold");
                }
                // Each entry is its length as one char16_t, then the characters with no
                // terminator; English block 9 begins 0, 0, 0 for ids 128 to 130, then 4, 'S', 'c',
                // 'a', 'n' for id 131.
                data.push_back(static_cast<char16_t>(length));
                data.insert(data.end(), text, text + length);
            }
        }
    }
}

// Returns the first count of the block stored under exactly this language, or nullptr. No language
// fallback happens here, and the pointer stays valid while the store exists.
const char16_t* StringBlockStore::Find(std::uint16_t language, std::uint16_t blockNumber) const {
    const auto block = blocks_.find({language, blockNumber});
    return block != blocks_.end() ? block->second.data() : nullptr;
}

namespace {

// Block 9 holds ids 128 to 143, block 10 ids 144 to 159, block 11 ids 160 to 175,
// block 12 ids 176 to 191 (the texts of saving, present in every language).
constexpr std::uint16_t kAllBlocks[] = {9, 10, 11, 12};
// Spanish, French, Italian, Japanese and Russian lack block 11.
constexpr std::uint16_t kBlocksWithoutFinal[] = {9, 10, 12};

// Entries are {id, text}. Ids 128 to 130, 162 to 175 and 178 to 191 have no text and become empty
// entries of their blocks.
constexpr StoredString kEnglish[] = {
    {131, u"Scan"},
    {132, u"Adjust"},
    {133, u"Saturation"},
    {134, u"Brightness"},
    {135, u"Contrast"},
    {136, u"Red"},
    {137, u"Green"},
    {138, u"Blue"},
    {139, u"Default"},
    {140, u"Custom"},
    {141, u"Film Type"},
    {142, u"Slide"},
    {143, u"Negative"},
    {144, u"Black && White"},
    {145, u"Resolution"},
    {146, u"Film size"},
    {147, u"Setting"},
    {148, u"UI Language"},
    {149, u"Save Film in"},
    {150, u"Browse"},
    {151, u"Save image success"},
    {152, u"Save image failed"},
    {153, u"Please connect to scanner"},
    {154, u"Standard"},
    {155, u"High"},
    {156, u"Mirror"},
    {157, u"Rotate"},
    {158, u"Delete"},
    {159, u"Save"},
    {160, u"Final images to save"},
    {161, u"Image list space is full, please save image to disk"},
    {176, u"Saving image %1 of %2"},
    {177, u"%1 of %2 images could not be saved in the folder %3.\nReason: %4\nThe images that were not saved stay in the strip."},
};

constexpr StoredString kChinese[] = {
    {131, u"拍照"},
    {132, u"效果调整"},
    {133, u"饱和度"},
    {134, u"亮度"},
    {135, u"对比度"},
    {136, u"红"},
    {137, u"绿"},
    {138, u"蓝"},
    {139, u"默认"},
    {140, u"自定义"},
    {141, u"底片类型"},
    {142, u"正片"},
    {143, u"负片"},
    {144, u"黑白"},
    {145, u"分辨率"},
    {146, u"底片规格"},
    {147, u"设置"},
    {148, u"界面语言"},
    {149, u"保存位置"},
    {150, u"浏览图片"},
    {151, u"保存成功"},
    {152, u"保存失败"},
    {153, u"请连接扫描仪"},
    {154, u"标准"},
    {155, u"高质量"},
    {156, u"镜像"},
    {157, u"旋转"},
    {158, u"删除"},
    {159, u"保存"},
    {160, u"要保存的图像"},
    {161, u"图像列表空间已满，请将图像保存到磁盘"},
    {176, u"正在保存第 %1 张图像，共 %2 张"},
    {177, u"%2 张图像中有 %1 张无法保存到文件夹 %3。\n原因：%4\n未保存的图像仍保留在图像条中。"},
};

// Ids 151 and 152 are absent while block 10 is declared, so those slots hold empty entries. The
// loader finds the block and returns 0 for them rather than trying another language, because its
// fallback works per block.
constexpr StoredString kGerman[] = {
    {131, u"Scannen"},
    {132, u"Anpassen"},
    {133, u"Sättigung"},
    {134, u"Helligkeit"},
    {135, u"Kontrast"},
    {136, u"Rot"},
    {137, u"Grün"},
    {138, u"Blau"},
    {139, u"Standardeinstellungen"},
    {140, u"Individuell"},
    {141, u"Filmtyp"},
    {142, u"Dia"},
    {143, u"Negativ"},
    {144, u"Schwarz / Weiß"},
    {145, u"Auflösung"},
    {146, u"Filmgröße"},
    {147, u"Einstellung"},
    {148, u"Oberflächensprache"},
    {149, u"Speicherort"},
    {150, u"Durchsuchen"},
    {153, u"Bitte schließen Sie den Scanner an"},
    {154, u"Standard"},
    {155, u"Hoch"},
    {156, u"Spiegeln"},
    {157, u"Drehen"},
    {158, u"Löschen"},
    {159, u"Speichern"},
    {160, u"Endgültige Bilder zum Speichern"},
    {161, u"Die Fotoleiste ist voll, bitte speichern Sie die Fotos auf dem Computer"},
    {176, u"Bild %1 von %2 wird gespeichert"},
    {177, u"%1 von %2 Bildern konnten nicht im Ordner %3 gespeichert werden.\nGrund: %4\nDie nicht gespeicherten Bilder bleiben in der Leiste."},
};

// Under kBlocksWithoutFinal, ids 154 to 159 become empty entries of block 10, and an id 160 or 161
// here would make the constructor throw, because block 11 is not declared for this language.
constexpr StoredString kSpanish[] = {
    {131, u"Tomar Imagen"},
    {132, u"Ajustar"},
    {133, u"Saturación"},
    {134, u"Brillo"},
    {135, u"Contraste"},
    {136, u"Rojo"},
    {137, u"Verde"},
    {138, u"Azul"},
    {139, u"Defecto"},
    {140, u"Autodefinición"},
    {141, u"Tipo de Imagen"},
    {142, u"Diapositiva"},
    {143, u"Negativo"},
    {144, u"Blanco Negro"},
    {145, u"Resolución de Imagen"},
    {146, u"Tamaño de la Imagen"},
    {147, u"Configuración de dispositivo"},
    {148, u"Idioma"},
    {149, u"Guardar archivos en"},
    {150, u"Navegación"},
    {151, u"Guardar imagen exitosa"},
    {152, u"Guardar imagen fallida"},
    {153, u"Por favor conecte el escáner de película"},
    {176, u"Guardando imagen %1 de %2"},
    {177, u"No se pudieron guardar %1 de %2 imágenes en la carpeta %3.\nMotivo: %4\nLas imágenes no guardadas permanecen en la tira."},
};

constexpr StoredString kFrench[] = {
    {131, u"Prendre une image"},
    {132, u"Régler"},
    {133, u"Saturation"},
    {134, u"Luminosité"},
    {135, u"Contraste"},
    {136, u"Rouge"},
    {137, u"Vert"},
    {138, u"Bleu"},
    {139, u"Français"},
    {140, u"Autodéfinition"},
    {141, u"Type d'image"},
    {142, u"Glissoire"},
    {143, u"Négatif"},
    {144, u"Noir Blanc"},
    {145, u"Résolution de l'image"},
    {146, u"Taille de l'image"},
    {147, u"Réglages de l'appareil"},
    {148, u"Langage"},
    {149, u"Enregistrer sous"},
    {150, u"Navigation"},
    {151, u"Enregistrer le succès de l'image"},
    {152, u"Échec de l'enregistrement de l'image"},
    {153, u"Veuillez brancher un scanner de film"},
    {176, u"Enregistrement de l'image %1 sur %2"},
    {177, u"%1 images sur %2 n'ont pas pu être enregistrées dans le dossier %3.\nRaison : %4\nLes images non enregistrées restent dans la bande."},
};

constexpr StoredString kItalian[] = {
    {131, u"Prendi Immagine"},
    {132, u"Regolazione"},
    {133, u"Saturazione"},
    {134, u"Luminosità"},
    {135, u"Contrasto"},
    {136, u"Rosso"},
    {137, u"Verde"},
    {138, u"Blu"},
    {139, u"Ripristina Predefiniti"},
    {140, u"Autodefinizione"},
    {141, u"Tipo di Immagine"},
    {142, u"Scivolo"},
    {143, u"Negativo"},
    {144, u"Nero Bianco"},
    {145, u"Risoluzione Dell'immagine"},
    {146, u"Dimensione Dell'immagine"},
    {147, u"Impostazioni del Dispositivo"},
    {148, u"Lingue"},
    {149, u"Posizione di salva"},
    {150, u"Navigazione"},
    {151, u"Salva il successo dell'immagine"},
    {152, u"Salva immagine non riuscita"},
    {153, u"Si prega di collegare lo scanner per pellicole"},
    {176, u"Salvataggio dell'immagine %1 di %2"},
    {177, u"Non è stato possibile salvare %1 immagini su %2 nella cartella %3.\nMotivo: %4\nLe immagini non salvate restano nella striscia."},
};

constexpr StoredString kJapanese[] = {
    {131, u"撮影"},
    {132, u"調整"},
    {133, u"飽和度"},
    {134, u"輝度"},
    {135, u"対比度"},
    {136, u"赤"},
    {137, u"緑"},
    {138, u"青い"},
    {139, u"デフォルト"},
    {140, u"カスタム"},
    {141, u"画像形式"},
    {142, u"ポジフィルム"},
    {143, u"ネガフィルム"},
    {144, u"黒白"},
    {145, u"解像度"},
    {146, u"フィルムサイズ"},
    {147, u"設置"},
    {148, u"言語"},
    {149, u"保存位置"},
    {150, u"閲覧"},
    {151, u"画像は保存されました"},
    {152, u"画像は保存されません"},
    {153, u"スキャナーを接続してください"},
    {176, u"画像を保存しています (%1 / %2)"},
    {177, u"%2 枚中 %1 枚の画像をフォルダー %3 に保存できませんでした。\n理由: %4\n保存されなかった画像はストリップに残ります。"},
};

constexpr StoredString kRussian[] = {
    {131, u"захват"},
    {132, u"Настроить"},
    {133, u"Насыщенность"},
    {134, u"Яркость"},
    {135, u"Контраст"},
    {136, u"красный"},
    {137, u"зеленый"},
    {138, u"синий"},
    {139, u"Сбросить"},
    {140, u"Самоопределение"},
    {141, u"тип изображения"},
    {142, u"Позитив"},
    {143, u"негатив"},
    {144, u"Черно-белый"},
    {145, u"Разрешение"},
    {146, u"размер пленки"},
    {147, u"Параметры"},
    {148, u"Язык"},
    {149, u"Сохранить файлы на"},
    {150, u"Просмотреть"},
    {151, u"Сохраните успешно"},
    {152, u"Сохраните провал"},
    {153, u"устройство не подключено"},
    {176, u"Сохранение изображения %1 из %2"},
    {177, u"Не удалось сохранить %1 из %2 изображений в папку %3.\nПричина: %4\nНесохранённые изображения остаются в ленте."},
};

// The first field is the LANGID a table is stored under. English uses a full identifier and the
// others a primary language alone, which the loader reaches by masking: 0x0407 & 0x03FF = 0x0007
// finds kGerman. This order is also the order of Languages(), the loader's last fallback.
constexpr LanguageStrings kProgramLanguages[] = {
    {0x0409, kAllBlocks, kEnglish},
    {0x0004, kAllBlocks, kChinese},
    {0x0007, kAllBlocks, kGerman},
    {0x000A, kBlocksWithoutFinal, kSpanish},
    {0x000C, kBlocksWithoutFinal, kFrench},
    {0x0010, kBlocksWithoutFinal, kItalian},
    {0x0011, kBlocksWithoutFinal, kJapanese},
    {0x0019, kBlocksWithoutFinal, kRussian},
};

} // namespace

const StringBlockStore& ProgramStringTables() {
    // Built once and kept to the end of the process, so the block data outlive
    // every caller.
    static const StringBlockStore* const store = new StringBlockStore(kProgramLanguages);
    // If the constructor throws, the exception reaches the caller and the static stays
    // uninitialised, so the next call tries the build again.
    return *store;
}
