// The two compiled-in tables and their parser: the shipped content keeps its
// ids, Turkish words and rules, and the parser skips what the format says to
// skip without losing the rest.
#include "sense/sahne.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace corvak::sense {
namespace {

// The tables' ids and Turkish words, in table order.
// clang-format off
const char* const kListedIds[] = {
    "beach", "sea", "coast", "harbor", "marina", "island", "bay", "cliff", "pier", "lighthouse", "sunset",
    "sunrise", "mountain", "snowy_mountain", "valley", "plateau", "canyon", "cave", "forest", "jungle",
    "autumn", "meadow", "farmland", "vineyard", "tea_plantation", "orchard", "flower_field", "lavender",
    "sunflowers", "cherry_blossom", "rice_terraces", "lake", "frozen_lake", "salt_lake", "river", "waterfall",
    "desert", "volcano", "hot_spring", "travertine", "fairy_chimneys", "glacier", "snow", "snowman", "rain",
    "storm", "fog", "clouds", "starry_sky", "moon", "rainbow", "countryside", "village", "dirt_road",
    "palm_trees", "tropical", "underwater", "coral_reef", "garden", "park", "botanical_garden", "pool",
    "plane_window", "hot_air_balloon", "golden_hour", "blue_hour", "reflection", "silhouette", "light_trails",
    "savanna", "wetland", "bamboo", "olive_grove", "northern_lights", "lightning", "stream", "sunbeds",
    "street", "old_town", "alley", "skyline", "city_night", "night", "neon", "square", "promenade",
    "neighborhood", "apartments", "old_houses", "market", "bazaar", "fish_market", "flea_market",
    "night_market", "spice_market", "christmas_market", "street_food", "shopping_mall", "shop",
    "clothing_store", "supermarket", "bookstore", "souvenir_shop", "carpet_shop", "bridge", "tower",
    "clock_tower", "castle", "city_walls", "palace", "ruins", "amphitheater", "mosque", "dome", "church",
    "cathedral", "temple", "synagogue", "monastery", "cemetery", "museum", "art_gallery", "monument",
    "statue", "street_art", "modern_architecture", "historic_building", "rooftop", "balcony", "construction",
    "factory", "warehouse", "office", "school", "campus", "library", "hospital", "hotel", "parking",
    "gas_station", "subway", "train_station", "airport", "highway", "mountain_road", "tunnel", "traffic",
    "stadium", "amusement_park", "ferris_wheel", "zoo", "aquarium", "playground", "container_port",
    "cable_car", "windmills", "farm", "hammam", "aqueduct", "city_gate", "observation_deck", "viewpoint",
    "wine_cellar", "concert_hall", "arcade", "ski_resort", "resort", "cabin", "living_room", "bedroom",
    "kitchen", "bathroom", "kids_room", "desk_setup", "house_tour", "garage", "workshop", "studio",
    "green_screen", "podcast", "gym", "restaurant", "cafe", "cafe_terrace", "tea_garden", "bar", "nightclub",
    "bakery", "butcher", "hair_salon", "barber", "cinema", "theater", "conference", "meeting", "bus_ride",
    "train_ride", "flight", "elevator", "stairs", "wedding", "bride", "henna_night", "engagement", "birthday",
    "party", "dance_floor", "concert", "festival", "dj", "busking", "karaoke", "graduation", "new_year",
    "fireworks", "christmas", "iftar", "halloween", "carnival", "parade", "protest", "trade_fair", "car_show",
    "award_ceremony", "talk", "funeral", "picnic", "barbecue", "family_dinner", "friends", "dance_show",
    "folk_dance", "circus", "fashion_show", "sports_fans", "baby_shower", "cooking_class", "workshop_session",
    "wine_tasting", "interview", "behind_scenes", "film_set", "photoshoot", "unboxing", "product_shot",
    "tech_review", "tutorial", "gaming", "screen", "phone_screen", "camera_gear", "microphone", "hands",
    "lighting_setup", "editing", "recording_studio", "food", "breakfast", "dinner", "cooking", "baking",
    "chef", "fine_dining", "fast_food", "food_truck", "cocktail", "bartender", "coffee", "latte_art",
    "barista", "coffee_brewing", "turkish_coffee", "tea", "wine", "beer", "meze", "juice", "dessert",
    "baklava", "ice_cream", "cake", "chocolate", "bread", "simit", "pide", "pizza", "burger", "kebab",
    "doner", "dumplings", "seafood", "grilled_fish", "sushi", "noodles", "pasta", "salad", "soup", "steak",
    "fruit", "vegetables", "spices", "cheese", "olives", "honey", "hookah", "eggs", "corn", "chestnuts",
    "pastry_shop", "turkish_delight", "clay_oven", "car", "classic_car", "motorcycle", "bicycle", "scooter",
    "bus", "truck", "train", "tram", "airplane", "helicopter", "drone", "boat", "boat_tour", "ferry",
    "fishing_boats", "sailboat", "yacht", "cruise_ship", "kayak", "camper_van", "taxi", "road_trip",
    "off_road", "racing", "horse_carriage", "tractor", "car_repair", "luggage", "packing", "football",
    "basketball", "volleyball", "tennis", "table_tennis", "running", "marathon", "cycling", "mountain_biking",
    "swimming", "surfing", "kitesurfing", "diving", "paddleboard", "sailing", "jet_ski", "rafting", "skiing",
    "snowboarding", "sledding", "ice_skating", "skateboarding", "climbing", "hiking", "camping", "campfire",
    "fishing", "fishermen", "horse_riding", "golf", "boxing", "martial_arts", "wrestling", "workout", "yoga",
    "gymnastics", "paragliding", "skydiving", "motocross", "parkour", "archery", "bowling", "billiards",
    "chess", "backgammon", "board_games", "dance", "kids_playing", "sand_castle", "sunbathing", "spa",
    "sightseeing", "city_walk", "shopping", "reading", "painting", "pottery", "knitting", "woodworking",
    "handicraft", "gardening", "guitar", "piano", "drums", "violin", "band_rehearsal", "singing",
    "photography", "makeup", "skincare", "fashion", "class", "at_work", "street_vendor", "farmer", "dog",
    "cat", "street_cats", "birds", "seagulls", "pigeons", "horse", "cows", "sheep", "goats", "chickens",
    "ducks", "fish", "dolphins", "turtle", "butterfly", "bees", "deer", "bear", "monkeys", "elephant", "lion",
    "safari", "flamingos", "camels", "rabbit", "wild_horses", "eagle", "storks", "swans", "jellyfish",
    "squirrel", "portrait", "group_photo", "family", "baby", "children", "couple", "crowd", "students",
    "books", "laptop", "smartphone", "watch", "jewelry", "shoes", "clothes", "perfume", "cosmetics", "plants",
    "flowers", "candles", "rugs", "tiles", "lamps", "toys", "gifts", "documents", "map", "signs", "menu",
    "tools", "vinyl", "artwork", "mosaic", "calligraphy", "stained_glass", "flags", "balloons", "fire",
    "sunglasses", "bags", "headphones", "lanterns", "window_view", "doors",
};

// Row i of this array is row i of the phone table, so the order counts and a repeat must stay:
// "iskele" stands here twice because the table has one row for the pier and another for the dock.
// Dropping the second would shift each word after it by one row and fail the comparison below from
// there on.
const char* const kListedTurkishWords[] = {
    "sokak", "cadde", "ara sokak", "kaldırım", "meydan", "köprü", "tünel", "merdiven", "yürüyen merdiven",
    "asansör", "metro", "istasyon", "peron", "otogar", "havalimanı", "liman", "iskele", "çarşı", "pazar",
    "dükkan", "vitrin", "alışveriş merkezi", "kafe", "restoran", "bar", "otel", "ofis", "okul", "hastane",
    "cami", "kilise", "saat kulesi", "kule", "gökdelen", "bina", "apartman", "ev", "çatı", "balkon",
    "pencere", "kapı", "duvar", "grafiti", "tabela", "neon", "reklam panosu", "trafik ışığı", "yaya geçidi",
    "otopark", "benzinlik", "şantiye", "vinç", "fabrika", "depo", "park", "bahçe", "oyun parkı", "çeşme",
    "heykel", "anıt", "müze", "saray", "kale", "harabe", "tarihi bina", "sur", "kemer", "kubbe", "minare",
    "avlu", "koridor", "lobi", "sahne", "stadyum", "spor salonu", "havuz", "plaj", "iskele", "oda", "mutfak",
    "banyo", "yatak odası", "salon", "masa", "sandalye", "koltuk", "yatak", "ayna", "lamba", "mum", "ekran",
    "bilgisayar", "telefon", "kamera", "mikrofon", "tripod", "kulaklık", "kitap", "defter", "kalem", "saat",
    "kol saati", "gözlük", "güneş gözlüğü", "şapka", "çanta", "sırt çantası", "bavul", "şemsiye", "anahtar",
    "cüzdan", "para", "bilet", "harita", "bayrak", "balon", "çiçek", "saksı", "vazo", "tablo", "fotoğraf",
    "poster", "oyuncak", "top", "bisiklet", "kaykay", "gitar", "piyano", "davul", "hoparlör", "televizyon",
    "buzdolabı", "fırın", "ocak", "tava", "tencere", "bardak", "fincan", "kupa", "tabak", "kaşık", "çatal",
    "bıçak", "şişe", "kutu", "paket", "hediye", "mektup", "gazete", "dergi", "insan", "kadın", "erkek",
    "çocuk", "bebek", "yaşlı", "genç", "aile", "arkadaşlar", "çift", "kalabalık", "grup", "turist", "satıcı",
    "garson", "aşçı", "müzisyen", "dansçı", "sporcu", "polis", "asker", "öğrenci", "öğretmen", "doktor",
    "işçi", "yüz", "gülümseme", "gülmek", "ağlamak", "konuşmak", "röportaj", "sohbet", "yürümek", "koşmak",
    "oturmak", "ayakta", "dans", "şarkı söylemek", "yemek yemek", "içmek", "uyumak", "okumak", "yazmak",
    "çalışmak", "alışveriş", "yüzmek", "tırmanmak", "el sallamak", "sarılmak", "öpücük", "el", "eller",
    "ayak", "saç", "göz", "selfie", "portre", "siluet", "gölge", "yansıma", "araba", "taksi", "otobüs",
    "minibüs", "kamyon", "motosiklet", "scooter", "tramvay", "tren", "vapur", "gemi", "tekne", "yat", "kayık",
    "uçak", "helikopter", "drone", "ambulans", "itfaiye", "polis arabası", "trafik", "yol", "otoyol",
    "direksiyon", "koltuk arkası", "bisiklet yolu", "yemek", "kahvaltı", "öğle yemeği", "akşam yemeği",
    "ekmek", "simit", "peynir", "zeytin", "yumurta", "domates", "salata", "çorba", "et", "tavuk", "balık",
    "kebap", "döner", "pizza", "hamburger", "makarna", "pilav", "sebze", "meyve", "elma", "portakal", "limon",
    "çilek", "karpuz", "üzüm", "muz", "tatlı", "pasta", "dondurma", "çikolata", "kurabiye", "kahve", "çay",
    "su", "meyve suyu", "şarap", "bira", "kokteyl", "buz", "baharat", "bal", "ızgara", "mangal",
    "sokak yemeği", "fırın ürünleri", "menü", "deniz", "dalga", "kum", "göl", "nehir", "dere", "şelale",
    "dağ", "tepe", "vadi", "orman", "ağaç", "yaprak", "çimen", "tarla", "bağ", "çöl", "kaya", "mağara", "kar",
    "gökyüzü", "bulut", "güneş", "ay", "yıldız", "gökkuşağı", "ufuk", "manzara", "kumsal", "ada", "toprak",
    "çiçek tarlası", "kır", "köy", "çiftlik", "kedi", "köpek", "kuş", "martı", "güvercin", "at", "inek",
    "koyun", "keçi", "horoz", "ördek", "balıklar", "kelebek", "arı", "böcek", "yağmur", "fırtına", "sis",
    "rüzgar", "güneşli", "bulutlu", "karlı", "gece", "gündüz", "sabah", "akşam", "gün batımı", "gün doğumu",
    "altın saat", "mavi saat", "karanlık", "aydınlık", "ışık", "ışıklar", "lamba ışığı", "şehir ışıkları",
    "havai fişek", "ateş", "kamp ateşi", "duman", "buhar", "düğün", "nişan", "doğum günü", "parti", "konser",
    "festival", "gösteri", "maç", "yarış", "toplantı", "sunum", "ders", "tören", "yürüyüş", "miting",
    "kutlama", "tatil", "seyahat", "yolculuk", "kamp", "piknik", "spor", "futbol", "basketbol", "tenis",
    "yoga", "bisiklet sürmek", "sörf", "kayak", "balık tutmak", "yemek pişirmek", "temizlik",
    "alış veriş poşeti", "kuyruk", "kırmızı", "turuncu", "sarı", "yeşil", "mavi", "mor", "pembe", "siyah",
    "beyaz", "gri", "kahverengi", "altın", "gümüş", "renkli", "siyah beyaz", "bulanık", "yakın çekim",
    "geniş açı", "yukarıdan", "havadan", "ağır çekim", "hareketli", "boş", "dolu", "eski", "yeni", "modern",
    "tarihi", "lüks",
};
// clang-format on

TEST(SceneDictionary, KeepsTheListedIdsInOrderWithCompleteRows) {
  const auto& concepts = scene_concepts();
  // The loop indexes kListedIds by the table's length, so the lengths must agree before it starts.
  // ASSERT ends the test here, where EXPECT would go on and read past the array if the table had
  // grown.
  ASSERT_EQ(concepts.size(), std::size(kListedIds));
  // The literal pins the count on its own: a concept added to both the table and the list above
  // still stops here until the number is changed too.
  ASSERT_EQ(concepts.size(), 492u);
  for (std::size_t i = 0; i < concepts.size(); ++i)
    EXPECT_EQ(concepts[i].kimlik, kListedIds[i]) << i;
  // The prompt carries "a photo of " in front of the description, and the first prompt belongs to
  // the first id, "beach". Past that one, only the number of prompts is checked here, and it has
  // to equal the number of concepts.
  EXPECT_EQ(photo_prompts().front(), "a photo of a sandy beach by the sea");
  EXPECT_EQ(photo_prompts().size(), 492u);
}

// Three rules hold over the whole table: no id stands twice, ids use a small character set, and
// within one language no two concepts share a name. The last block lists ids that must stay out of
// the table.
TEST(SceneDictionary, KeepsItsRules) {
  const auto& concepts = scene_concepts();
  std::set<std::string> ids;
  for (const auto& c : concepts) {
    // insert() returns false in second when the id is already in the set, so the later of two
    // equal ids is the one reported.
    EXPECT_TRUE(ids.insert(c.kimlik).second) << "id twice: " << c.kimlik;
    // Lower-case ASCII letters and the underscore are the whole alphabet. "snowy_mountain" passes,
    // while a digit, a capital, a hyphen or a byte of a Turkish letter such as "ş" fails on that
    // character.
    for (char ch : c.kimlik) EXPECT_TRUE((ch >= 'a' && ch <= 'z') || ch == '_') << c.kimlik;
  }
  for (std::size_t lang = 0; lang < kUiLanguageCount; ++lang) {
    // The map starts empty for each language, because a word may recur across languages but not
    // inside one. "Supermercado" is the supermarket's name in both Spanish and Portuguese and
    // passes, since the two columns are never compared with each other.
    std::map<std::string, std::string> owner;
    for (const auto& c : concepts) {
      // emplace() leaves an existing entry alone, so on a clash it->second is still the concept
      // that took the name first. That lets the message give both ids.
      const auto [it, fresh] = owner.emplace(c.names[lang], c.kimlik);
      EXPECT_TRUE(fresh) << "language " << lang << ": '" << c.names[lang] << "' names both "
                         << it->second << " and " << c.kimlik;
    }
  }
  // Shot chips say these on their own evidence, and the rest measured wrong more often than right.
  for (const char* absent :
       {"selfie", "vlog", "aerial", "car_interior", "dashboard", "driving_pov", "walking_pov",
        "macro", "crosswalk", "fountain", "nuts", "bus_station", "caravanserai"})
    EXPECT_FALSE(ids.contains(absent)) << absent;
}

// Whole rows are compared field by field, so a name that slid into a neighbouring language column
// shows up even though the row still has the right number of fields.
TEST(SceneDictionary, QuotedRowsStandAsGiven) {
  std::map<std::string, const SceneConcept*> by_id;
  // The map keeps addresses and not copies, so scene_concepts() has to hand out a table that
  // outlives this loop. Returning a temporary would leave each pointer dangling by the time the
  // rows are looked up.
  for (const auto& c : scene_concepts()) by_id[c.kimlik] = &c;
  const struct {
    const char* id;
    const char* tarif;
    std::array<const char*, 8> names;
  } rows[] = {
      {"market",
       "an open-air street market with fruit and vegetable stalls",
       {"Pazar", "Market", "Markt", "Marché", "市場", "시장", "Mercado", "Feira"}},
      {"supermarket",
       "supermarket aisles with shelves of packaged products",
       {"Süpermarket", "Supermarket", "Supermarkt", "Supermarché", "スーパー", "마트",
        "Supermercado", "Supermercado"}},
      {"screen",
       "a computer screen",
       {"Ekran Kaydı", "Screen", "Bildschirm", "Écran", "画面", "화면", "Pantalla", "Tela"}},
      {"plane_window",
       "the view from an airplane window",
       {"Uçak Penceresi", "Plane Window", "Flugzeugfenster", "Hublot d'avion", "機窓",
        "비행기 창밖", "Ventanilla del avión", "Janela do avião"}},
  };
  for (const auto& r : rows) {
    // This has to come before by_id[r.id]: on an absent id, operator[] would insert a null pointer
    // and the next line would dereference it.
    ASSERT_TRUE(by_id.contains(r.id)) << r.id;
    const auto& c = *by_id[r.id];
    EXPECT_EQ(c.tarif, r.tarif) << r.id;
    // The scene table's name columns run Turkish, English, German, French, Japanese, Korean,
    // Spanish, Portuguese. The phone table puts Spanish and Portuguese before Japanese and Korean,
    // so a column number from one table can't be used on the other.
    for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(c.names[i], r.names[i]) << r.id << " " << i;
  }
  // name() has to pick the same column as direct indexing. With the order above, Ja is names[4]
  // and Pt is names[7].
  EXPECT_EQ(by_id["beach"]->name(UiLanguage::Ja), "ビーチ");
  EXPECT_EQ(by_id["beach"]->name(UiLanguage::Pt), "Praia");
}

// A scene row is exactly ten fields: the id, the description and eight names. One field too few or
// too many drops the row, and so does a field that is empty once trimmed, as in "gap" and "blank".
// The other rows in the same text are unaffected.
TEST(SceneDictionaryParser, SkipsBadLinesAndTrimsFields) {
  const struct {
    // Several cases hinge on trimming. The line with spaces before "#" has ten fields but still
    // counts as a comment, "\r" is stripped from the last name, and a final line without a line
    // feed is still read. The nbsp case wraps the id in U+00A0 and U+3000, which are two and three
    // bytes in UTF-8, so byte-wise ASCII trimming would not be enough.
    const char* text;
    std::vector<std::string> ids;  // what survives
  } cases[] = {
      {"a|d|1|2|3|4|5|6|7|8\n", {"a"}},
      {"nine|d|1|2|3|4|5|6|7\n", {}},
      {"eleven|d|1|2|3|4|5|6|7|8|9\n", {}},
      {"gap|d|1||3|4|5|6|7|8\n", {}},
      {"blank|d|1| |3|4|5|6|7|8\n", {}},
      {"   # a|d|1|2|3|4|5|6|7|8\n", {}},
      {"crlf|d|1|2|3|4|5|6|7|8\r\nnext|d|1|2|3|4|5|6|7|8\r\n", {"crlf", "next"}},
      {"# ── Grup ─────\n\n  spaced  |  d  |1|2|3|4|5|6|7|8  \nlast|d|1|2|3|4|5|6|7|8",
       {"spaced", "last"}},
      {"\xC2\xA0nbsp\xE3\x80\x80|d|1|2|3|4|5|6|7|8\n", {"nbsp"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> ids;
    for (const auto& parsed : parse_scene_dictionary(c.text)) ids.push_back(parsed.kimlik);
    // Comparing the vectors as a whole checks the order of the surviving rows as well as which
    // ones survive.
    EXPECT_EQ(ids, c.ids) << c.text;
  }
  // Trimming works on the ends of a field only: the spaces inside "a calm lake" stay. The last
  // field, " eight \r", needs both the carriage return and the space before it removed. The digits
  // stand for the name columns, so Japanese gives "5", the fifth name, and Portuguese gives the
  // eighth.
  const auto spaced = parse_scene_dictionary("x  |  a calm lake  |1|2|3|4|5|6|7| eight \r\n");
  ASSERT_EQ(spaced.size(), 1u);
  EXPECT_EQ(spaced[0].tarif, "a calm lake");
  EXPECT_EQ(spaced[0].name(UiLanguage::Pt), "eight");
  EXPECT_EQ(spaced[0].name(UiLanguage::Ja), "5");
}

TEST(PhoneDictionary, KeepsTheListedTurkishWordsAndCountsPerLanguage) {
  // parse_phone_dictionary() keeps the rows as they stand, repeats included, which is why 425
  // lines are expected here and one Turkish word fewer further down.
  const auto lines = parse_phone_dictionary(phone_dictionary_text());
  ASSERT_EQ(lines.size(), std::size(kListedTurkishWords));
  ASSERT_EQ(lines.size(), 425u);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // The shipped table must fill all eight cells in each row, although the parser itself also
    // accepts shorter lines. As an ASSERT it also guards the lines[i][0] below against an empty
    // row.
    ASSERT_EQ(lines[i].size(), 8u) << i;
    EXPECT_EQ(lines[i][0], kListedTurkishWords[i]) << i;
  }
  std::map<std::string, std::size_t> per_language;
  for (const auto& w : telefon_kelimeleri()) ++per_language[w.dil];
  // 425 rows less the repeated "iskele" leave 424 Turkish words. The other languages have no fixed
  // count here; they only have to be present, which the map's size of eight shows.
  EXPECT_EQ(per_language["tr"], 424u) << "the second 'iskele' stands once";
  EXPECT_EQ(per_language.size(), 8u);
  // Grouped by language in the phone table's column order.
  std::vector<std::string> order;
  // A code is appended each time the language changes from one word to the next. If a language's
  // words were split into two runs, its code would appear twice in the order and the comparison
  // would fail.
  for (const auto& w : telefon_kelimeleri())
    if (order.empty() || order.back() != w.dil) order.push_back(w.dil);
  EXPECT_EQ(order, (std::vector<std::string>{"tr", "en", "de", "fr", "es", "pt", "ja", "ko"}));
  // One text per word entry is expected, with the first text matching the first Turkish word.
  EXPECT_EQ(phone_word_texts().size(), telefon_kelimeleri().size());
  EXPECT_EQ(phone_word_texts().front(), "sokak");
}

TEST(PhoneDictionary, QuotedRowsStandAsGiven) {
  const auto lines = parse_phone_dictionary(phone_dictionary_text());
  std::set<std::string> joined;
  for (const auto& l : lines) {
    std::string j;
    // The cells are put back together with "|" so that each row can be looked up as one string in
    // the table's own notation. The separator goes in only once j holds something, so the row
    // doesn't start with one.
    for (const auto& f : l) j += (j.empty() ? "" : "|") + f;
    joined.insert(j);
  }
  // Both "iskele" rows have to be found, since the parser doesn't merge rows that share a Turkish
  // word. "café" likewise stays in three cells of its row.
  for (const char* row : {"sokak|street|straße|rue|calle|rua|通り|거리",
                          "iskele|pier|anlegestelle|embarcadère|embarcadero|cais|桟橋|부두",
                          "iskele|dock|kai|quai|muelle|doca|波止場|선착장",
                          "kahve|coffee|kaffee|café|café|café|コーヒー|커피"})
    EXPECT_TRUE(joined.contains(row)) << row;
}

// Phone lines are treated more leniently than scene rows: a short line gives the words it has, and
// an empty cell costs only that cell. Words come out column by column, and a repeat is dropped
// only within its own language.
TEST(PhoneWords, ShortLinesEmptyCellsAndRepeats) {
  const auto words = phone_words_of(
      parse_phone_dictionary("# yorum\n"
                             "iskele|pier|anlegestelle|embarcadère|embarcadero|cais|桟橋|부두\n"
                             "iskele|dock|kai|quai|muelle|doca|波止場|선착장\n"
                             "üç|three|drei\n"
                             "bar||bar|bar|bar|bar|バー|바\r\n"));
  // Traced for English: "pier", "dock" and "three" come from the first three rows, and the fourth
  // has an empty cell, so no "bar" is listed. The "üç" row ends after German and adds nothing from
  // French on. "bar" is kept once in each of five languages, because the word and its language
  // together decide what is a repeat. The first "iskele" keeps its place and the second is
  // dropped.
  const std::vector<PhoneWord> expected = {
      {"iskele", "tr"}, {"üç", "tr"},          {"bar", "tr"},          {"pier", "en"},
      {"dock", "en"},   {"three", "en"},       {"anlegestelle", "de"}, {"kai", "de"},
      {"drei", "de"},   {"bar", "de"},         {"embarcadère", "fr"},  {"quai", "fr"},
      {"bar", "fr"},    {"embarcadero", "es"}, {"muelle", "es"},       {"bar", "es"},
      {"cais", "pt"},   {"doca", "pt"},        {"bar", "pt"},          {"桟橋", "ja"},
      {"波止場", "ja"}, {"バー", "ja"},        {"부두", "ko"},         {"선착장", "ko"},
      {"바", "ko"},
  };
  EXPECT_EQ(words, expected);
}

// An empty list leaves the hash at the FNV-1a offset basis, whereas a list holding one empty text
// still feeds in a line feed. The two therefore have different digests, so the digest tells "no
// texts" from "one blank text".
TEST(ListDigest, IsFnv1aOverEachTextAndALineFeed) {
  const struct {
    std::vector<std::string> texts;
    std::uint64_t digest;
  } cases[] = {
      {{}, 0xcbf29ce484222325ULL},
      {{""}, 0xaf63c74c8601c8ddULL},   // FNV-1a of "\n"
      {{"a"}, 0x089bdc07b544e7b2ULL},  // FNV-1a of "a\n"
  };
  for (const auto& c : cases) EXPECT_EQ(list_digest(c.texts), c.digest) << c.texts.size();
  // The line feed separates: two lists with the same bytes in other splits differ.
  EXPECT_NE(list_digest(std::vector<std::string>{"ab", "c"}),
            list_digest(std::vector<std::string>{"a", "bc"}));
}

}  // namespace
}  // namespace corvak::sense
