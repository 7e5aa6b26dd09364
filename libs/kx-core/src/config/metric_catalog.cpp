#include "kx/core/config/monitor.h"

namespace kx::config {

// Load bearing: the order of the rows is the catalogue order, stored and shown as is.
const std::array<MetricDef, 32> METRIC_CATALOG = {{
    {"clock_time", "当前时间（时:分:秒）", "Current Time (HH:MM:SS)", "时间", "Time", "大号数字时钟显示时分秒", "Digital clock showing hours, minutes, and seconds", {MetricStyle::Text}, MonitorGroup::Clock, MetricStyle::Text, true},
    {"clock_date", "公历日期与星期", "Date & Weekday", "日期", "Date", "显示当前月/日与星期几", "Current month/day and day of week", {MetricStyle::Text}, MonitorGroup::Clock, MetricStyle::Text, true},
    {"clock_lunar", "农历日期", "Lunar Date", "农历", "Lunar", "显示传统农历月份与日序（如冬月初二）", "Traditional Chinese lunar calendar date", {MetricStyle::Text}, MonitorGroup::Clock, MetricStyle::Text, false},
    {"cpu_load", "CPU 总使用率", "CPU Usage", "负载", "Load", "Windows GetSystemTimes 实时总负载百分比", "Overall CPU utilization via GetSystemTimes", {MetricStyle::Ring, MetricStyle::Bar, MetricStyle::Curve, MetricStyle::Text}, MonitorGroup::Cpu, MetricStyle::Ring, true},
    {"cpu_temp", "CPU 温度", "CPU Temperature", "温度", "Temp", "PawnIO 内核传感器 / ACPI ThermalZone 温度", "PawnIO kernel sensor / ACPI ThermalZone temperature", {MetricStyle::Bar, MetricStyle::Ring, MetricStyle::Curve, MetricStyle::Text}, MonitorGroup::Cpu, MetricStyle::Bar, true},
    {"cpu_clock", "CPU 运行频率", "CPU Frequency", "频率", "Clock", "PDH 性能计数器换算实时主频 (GHz)", "Real-time CPU frequency via PDH performance counter", {MetricStyle::Bar, MetricStyle::Ring, MetricStyle::Curve, MetricStyle::Text}, MonitorGroup::Cpu, MetricStyle::Bar, true},
    {"cpu_fan", "CPU 风扇转速", "CPU Fan Speed", "风扇", "Fan", "SuperIO (Nuvoton / ITE) 主板风扇转速 (RPM)", "SuperIO motherboard fan tachometer (RPM)", {MetricStyle::Bar, MetricStyle::Ring, MetricStyle::Curve, MetricStyle::Text}, MonitorGroup::Cpu, MetricStyle::Bar, true},
    {"cpu_power", "CPU 封装功耗", "CPU Package Power", "功耗", "Power", "PawnIO 读取 RAPL MSR 封装功率 (W)", "CPU package power via RAPL MSR (W)", {MetricStyle::Bar, MetricStyle::Ring, MetricStyle::Curve, MetricStyle::Text}, MonitorGroup::Cpu, MetricStyle::Bar, true},
    {"cpu_voltage", "CPU 核心电压", "CPU Core Voltage", "电压", "Volt", "PawnIO 读取处理器 MSR 核心电压 (V)", "CPU core voltage via MSR (V)", {MetricStyle::Bar, MetricStyle::Ring, MetricStyle::Curve, MetricStyle::Text}, MonitorGroup::Cpu, MetricStyle::Text, false},
    {"cpu_cores", "逻辑核心数", "Logical Cores", "核心", "Cores", "系统可用逻辑处理器线程数", "Number of logical processor threads", {MetricStyle::Text}, MonitorGroup::Cpu, MetricStyle::Text, false},
    {"gpu_temp", "GPU 温度", "GPU Temperature", "温度", "Temp", "NVML 显卡核心温度 (°C)", "NVML GPU core temperature (°C)", {MetricStyle::Bar, MetricStyle::Ring, MetricStyle::Curve, MetricStyle::Text}, MonitorGroup::Gpu, MetricStyle::Bar, true},
    {"gpu_load", "GPU 核心负载", "GPU Core Load", "负载", "Load", "NVML / DXGI PDH 3D 引擎实时利用率 (%)", "NVML / PDH 3D engine GPU utilization (%)", {MetricStyle::Bar, MetricStyle::Ring, MetricStyle::Curve, MetricStyle::Text}, MonitorGroup::Gpu, MetricStyle::Bar, true},
    {"gpu_vram", "显存占用", "GPU VRAM Usage", "显存", "VRAM", "NVML / DXGI 专用显存已用 / 总容量", "Dedicated video memory used / total", {MetricStyle::Bar, MetricStyle::Ring, MetricStyle::Curve, MetricStyle::Text}, MonitorGroup::Gpu, MetricStyle::Bar, true},
    {"gpu_fan", "GPU 风扇转速", "GPU Fan Speed", "风扇", "Fan", "NVML 显卡散热风扇转速百分比 / RPM", "NVML GPU fan speed (% / RPM)", {MetricStyle::Bar, MetricStyle::Ring, MetricStyle::Curve, MetricStyle::Text}, MonitorGroup::Gpu, MetricStyle::Bar, true},
    {"gpu_mem_load", "显存控制器负载", "VRAM Controller Load", "显存带宽", "MemLoad", "NVML 显存读写带宽占用率 (%)", "NVML memory controller utilization (%)", {MetricStyle::Bar, MetricStyle::Ring, MetricStyle::Curve, MetricStyle::Text}, MonitorGroup::Gpu, MetricStyle::Bar, false},
    {"gpu_power", "GPU 实时功耗", "GPU Power Draw", "功耗", "Power", "NVML 显卡整卡功耗 (W)", "NVML board power draw (W)", {MetricStyle::Bar, MetricStyle::Ring, MetricStyle::Curve, MetricStyle::Text}, MonitorGroup::Gpu, MetricStyle::Bar, false},
    {"gpu_clock", "GPU 核心频率", "GPU Core Clock", "频率", "Clock", "NVML 显卡图形核心当前频率 (MHz)", "NVML current graphics clock (MHz)", {MetricStyle::Bar, MetricStyle::Ring, MetricStyle::Curve, MetricStyle::Text}, MonitorGroup::Gpu, MetricStyle::Text, false},
    {"mem_phys", "物理内存占用", "Physical Memory", "内存", "RAM", "已用物理内存 / 总内存及占比", "Used / Total physical RAM & percentage", {MetricStyle::Bar, MetricStyle::Ring, MetricStyle::Curve, MetricStyle::Text}, MonitorGroup::Memory, MetricStyle::Bar, true},
    {"mem_avail", "可用物理内存", "Available Memory", "可用", "Avail", "当前剩余可用物理内存容量 (GB)", "Available physical memory (GB)", {MetricStyle::Bar, MetricStyle::Ring, MetricStyle::Text}, MonitorGroup::Memory, MetricStyle::Text, false},
    {"mem_commit", "虚拟 / 提交内存", "Committed Memory", "提交", "Commit", "Windows 页面文件与提交总量占用", "Windows commit charge / pagefile usage", {MetricStyle::Bar, MetricStyle::Ring, MetricStyle::Curve, MetricStyle::Text}, MonitorGroup::Memory, MetricStyle::Bar, false},
    {"net_speed", "实时网速（下载 + 上传）", "Network Speed (Down + Up)", "速率", "Speed", "合并显示实时下行/上行速率与历史双线", "Combined download & upload rate with dual trace", {MetricStyle::Curve, MetricStyle::Bar, MetricStyle::Text}, MonitorGroup::Net, MetricStyle::Curve, true},
    {"net_down", "下载速率（独立）", "Download Rate", "下载", "Down", "单独展示网络下行吞吐速率", "Dedicated download throughput metric", {MetricStyle::Curve, MetricStyle::Bar, MetricStyle::Ring, MetricStyle::Text}, MonitorGroup::Net, MetricStyle::Curve, false},
    {"net_up", "上传速率（独立）", "Upload Rate", "上传", "Up", "单独展示网络上行吞吐速率", "Dedicated upload throughput metric", {MetricStyle::Curve, MetricStyle::Bar, MetricStyle::Ring, MetricStyle::Text}, MonitorGroup::Net, MetricStyle::Curve, false},
    {"net_adapter", "活动网卡名称", "Active Network Adapter", "网卡", "Adapter", "当前流量最高的活动网络适配器别名", "Name of the primary active network interface", {MetricStyle::Text}, MonitorGroup::Net, MetricStyle::Text, false},
    {"net_traffic", "网卡累计收发流量", "Total Network Traffic", "累计", "Total", "本机启动以来物理网卡累计接收/发送字节量", "Cumulative bytes received & sent since boot", {MetricStyle::Text}, MonitorGroup::Net, MetricStyle::Text, false},
    {"disk_io", "磁盘读写速率", "Disk Read / Write Rate", "读写", "R/W", "PDH 物理磁盘实时读取与写入速度 (MB/s)", "PDH physical disk read & write throughput", {MetricStyle::Curve, MetricStyle::Bar, MetricStyle::Text}, MonitorGroup::Disk, MetricStyle::Curve, false},
    {"disk_active", "磁盘活动时间", "Disk Active Time", "繁忙", "Active", "PDH 物理磁盘读写忙碌时间百分比 (%)", "Physical disk busy time percentage (%)", {MetricStyle::Bar, MetricStyle::Ring, MetricStyle::Curve, MetricStyle::Text}, MonitorGroup::Disk, MetricStyle::Bar, false},
    {"disk_sys", "系统盘 (C:) 空间占用", "System Drive (C:) Usage", "系统盘", "SysDisk", "系统所在分区已用容量与总容量", "Used / total capacity on the system drive", {MetricStyle::Bar, MetricStyle::Ring, MetricStyle::Text}, MonitorGroup::Disk, MetricStyle::Bar, false},
    {"disk_all", "全部本地分区概览", "All Fixed Drives Overview", "各盘", "Drives", "列出所有固定逻辑磁盘盘符的空间占用", "Storage usage summary for all fixed drives", {MetricStyle::Bar, MetricStyle::Text}, MonitorGroup::Disk, MetricStyle::Text, false},
    {"sys_battery", "电池电量与电源状态", "Battery & Power Status", "电池", "Battery", "电池剩余电量百分比、充电状态或交流供电", "Battery percentage, charging, or AC power status", {MetricStyle::Bar, MetricStyle::Ring, MetricStyle::Text}, MonitorGroup::System, MetricStyle::Bar, false},
    {"sys_uptime", "系统已运行时间", "System Uptime", "运行", "Uptime", "自本次开机以来系统持续运行时间", "Elapsed time since last system boot", {MetricStyle::Text}, MonitorGroup::System, MetricStyle::Text, false},
    {"sys_procs", "进程 / 线程 / 句柄数", "Processes / Threads / Handles", "进程", "Procs", "系统当前活动进程数、线程数与内核句柄总数", "Active system processes, threads, and handle counts", {MetricStyle::Text}, MonitorGroup::System, MetricStyle::Text, false},
}};

const MetricDef* find_metric(std::string_view id) {
    for (const MetricDef& def : METRIC_CATALOG) {
        if (def.id == id) {
            return &def;
        }
    }
    return nullptr;
}

}  // namespace kx::config
